#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quillfen::bench {

// A quillfen-relay child process listening on 127.0.0.1 and a free port. Its standard error
// is read on a thread of its own so the relay never blocks on a full pipe while it logs.
class RelayProcess {
public:
    // Starts the program and waits (bounded) for its "Relay Server running at" line.
    // Throws when it does not start or does not report a port.
    explicit RelayProcess(const std::string& program);
    ~RelayProcess();

    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // How many lines the relay logged at WARNING or ERROR level, and the first of them.
    std::size_t problem_lines() const;
    std::string first_problem() const;

private:
    void read_until_port();
    void drain_log();
    void note_line(const std::string& line);
    void stop();

    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string pending_;  // log text read but not yet split into lines
    std::thread drainer_;
    mutable std::mutex mutex_;
    std::size_t problem_lines_ = 0;
    std::string first_problem_;
};

}  // namespace quillfen::bench
