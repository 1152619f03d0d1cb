/*
 * Starts a relay as a child process on a loopback port the system picks, learns the port from the
 * child's log and stops the child at the end. The constructor reads the log pipe until the port
 * appears and only then leaves it to the drainer thread, so pending_ has one user at a time.
 * Problem lines are counted under a mutex, because callers may ask for them while the drainer
 * runs.
 */
#include "relay_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace quillfen::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};
constexpr std::string_view kRunningLine = "Relay Server running at ws://";

[[noreturn]] void throw_errno(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

// Waits until the child has exited, up to the deadline; true when it did.
bool wait_for_exit(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD when no such child is left, also ends the
        // wait, since asking again would not help.
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        usleep(20'000);
    }
}

}  // namespace

RelayProcess::RelayProcess(const std::string& program) {
    int pipe_fds[2];
    // O_CLOEXEC keeps the two original pipe ends out of the started program. The copy that dup2
    // makes as its standard error stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno("pipe", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    // Port 0 lets the system choose a free port, which is why the real one must be read from the
    // log.
    std::string host_flag = "--host", host = "127.0.0.1", port_flag = "--port", port = "0";
    char* argv[] = {const_cast<char*>(program.c_str()), host_flag.data(), host.data(), port_flag.data(), port.data(),
                    nullptr};
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, reading the pipe would not reach its end after the
    // relay exits.
    close(pipe_fds[1]);
    if (error != 0) {
        close(pipe_fds[0]);
        throw_errno("cannot start " + program, error);
    }
    log_fd_ = pipe_fds[0];

    try {
        read_until_port();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child and the
        // pipe are released here.
        stop();
        throw;
    }
    drainer_ = std::thread([this] { drain_log(); });
}

RelayProcess::~RelayProcess() { stop(); }

void RelayProcess::read_until_port() {
    const auto deadline = Clock::now() + kStartTimeout;
    char chunk[4096];
    while (port_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error("the relay did not report its port in time");
        pollfd readable{log_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(log_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the relay exited before it reported its port");
        pending_.append(chunk, static_cast<std::size_t>(n));
        // Stops at the line with the port. Text after it stays in pending_, where drain_log
        // carries on.
        for (auto end = pending_.find('\n'); end != std::string::npos && port_ == 0; end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            note_line(line);
            if (line.find(kRunningLine) == std::string::npos) continue;
            // The address is "HOST:PORT"; the port follows the last colon.
            port_ = static_cast<std::uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
        }
    }
}

void RelayProcess::drain_log() {
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(log_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the relay exited and closed its end
        pending_.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
            note_line(pending_.substr(start, end - start));
            start = end + 1;
        }
        // Keeps an unfinished last line for the next read: after "ab\ncd", "ab" has been noted and
        // "cd" waits for its end.
        pending_.erase(0, start);
    }
}

void RelayProcess::note_line(const std::string& line) {
    if (line.find("[WARNING]") == std::string::npos && line.find("[ERROR]") == std::string::npos) return;
    const std::lock_guard lock(mutex_);
    if (problem_lines_++ == 0) first_problem_ = line;
}

std::size_t RelayProcess::problem_lines() const {
    const std::lock_guard lock(mutex_);
    return problem_lines_;
}

std::string RelayProcess::first_problem() const {
    const std::lock_guard lock(mutex_);
    return first_problem_;
}

void RelayProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!wait_for_exit(pid_, Clock::now() + kStopTimeout)) {
            kill(pid_, SIGKILL);
            wait_for_exit(pid_, Clock::now() + kStopTimeout);
        }
        // The system may give a reaped pid to another process, so it is forgotten and not
        // signalled again.
        pid_ = -1;
    }
    // Joined before the descriptor is closed, because the drainer reads from it until the relay's
    // end of the pipe closes.
    if (drainer_.joinable()) drainer_.join();
    if (log_fd_ >= 0) {
        close(log_fd_);
        log_fd_ = -1;
    }
}

}  // namespace quillfen::bench
