#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::testing {

// A program that a test or a benchmark starts: an X server, a relay, a program under test.
// Standard input and output are /dev/null (unless output is asked for too); standard error
// comes back line by line, read on a thread of its own so that the child never blocks on a full
// pipe. The child gets SIGTERM when the thread that started it ends, so a crashed test leaves
// nothing running; the destructor stops it (SIGTERM, SIGKILL after a bound) and reaps it.
class ChildProcess {
public:
    struct Options {
        // "NAME=value" entries set in the child's environment on top of this process's own.
        std::vector<std::string> environment;
        // Called on the reader thread with every line of standard error, whether or not
        // read_line() takes it, once the line is there to be read.
        std::function<void(const std::string& line)> on_line;
        // Unread lines kept at most; older ones are dropped, so a chatty child that nobody
        // reads cannot grow its owner's memory.
        std::size_t kept_lines = 1000;
        // Standard output joins standard error in the lines read, for programs that report on
        // the console.
        bool merge_stdout = false;
    };

    // Starts `program` (looked up in PATH when it holds no slash) with `args`. Throws
    // std::system_error when no process can be made; a program that cannot be run writes
    // "cannot run PROGRAM" to its standard error and exits with status 127.
    ChildProcess(const std::string& program, const std::vector<std::string>& args) : ChildProcess(program, args, {}) {}
    ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line the child wrote to standard error, without its line end. nullopt when
    // none comes within `timeout`, or when the output has ended (see output_ended()).
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // True once the child's standard error is closed and every kept line has been read.
    bool output_ended() const;

    // Sends `signal_number` unless the child has already been reaped.
    void send_signal(int signal_number);

    // The child's wait status once it has ended, waiting up to `timeout`; nullopt while it runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Sends SIGTERM, then SIGKILL when the child is still running after `grace`; its wait
    // status, or nullopt when even SIGKILL did not end it within `grace`.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    void read_output(int output_fd, int wake_fd);
    void take_line(const std::string& line);

    pid_t pid_ = -1;
    std::optional<int> status_;  // set once the child has been reaped
    Options options_;

    int wake_fds_[2] = {-1, -1};  // written to end the reader when a grandchild keeps the pipe open
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable line_ready_;
    std::deque<std::string> lines_;
    bool output_closed_ = false;
};

}  // namespace quillfen::testing
