#pragma once

#include "support/child_process.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quillfen::testing {

// A quillfen-relay child process listening on 127.0.0.1 and a free port.
class RelayProcess {
public:
    // Starts the program and waits (bounded) for its "Relay Server running at" line.
    // Throws when it does not start or does not report a port.
    // `options` are passed on after the listening address.
    explicit RelayProcess(const std::string& program, const std::vector<std::string>& options = {});
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    pid_t pid() const { return process_.pid(); }
    std::uint16_t port() const { return port_; }

    // How many lines the relay logged at WARNING or ERROR level, and the first of them.
    std::size_t problem_lines() const;
    std::string first_problem() const;

private:
    void note_line(const std::string& line);

    // Before the process, which calls note_line() on its reader thread until it is gone.
    mutable std::mutex mutex_;
    std::size_t problem_lines_ = 0;
    std::string first_problem_;

    ChildProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace quillfen::testing
