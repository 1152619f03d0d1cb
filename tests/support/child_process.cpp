#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace quillfen::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// This process's environment with each "NAME=value" of `changes` put in place of NAME's entry.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    for (const std::string& change : changes) {
        const std::string_view name_and_equals = std::string_view(change).substr(0, change.find('=') + 1);
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name_and_equals); });
        entries.push_back(change);
    }
    return entries;
}

// The null-terminated pointer array exec wants; `strings` must outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options)
    : options_(std::move(options)) {
    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv_strings = {program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment_with(options_.environment);
    const std::vector<char*> argv = pointers_to(argv_strings);
    const std::vector<char*> envp = pointers_to(env_strings);
    const std::string cannot_run = "cannot run " + program + "\n";

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw_errno("pipe2");
    if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
        const int error = errno;
        close(output[0]);
        close(output[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }

    // Closed by the child's exec (or exit): the starting thread waits for it, so it cannot end
    // before the child has asked for the parent-death signal, which is tied to that thread.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {output[0], output[1], wake_fds_[0], wake_fds_[1]}) close(fd);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);  // the starter is already gone
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(options_.merge_stdout ? output[1] : null_fd, STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        (void)!write(STDERR_FILENO, cannot_run.data(), cannot_run.size());
        _exit(127);
    }
    const int fork_error = errno;
    close(output[1]);
    close(started[1]);
    if (pid_ > 0) {
        char ignored = 0;
        while (read(started[0], &ignored, 1) < 0 && errno == EINTR) {
        }
    }
    close(started[0]);
    if (pid_ < 0) {
        close(output[0]);
        close(wake_fds_[0]);
        close(wake_fds_[1]);
        throw std::system_error(fork_error, std::generic_category(), "fork");
    }
    reader_ = std::thread([this, fd = output[0]] { read_output(fd, wake_fds_[0]); });
}

ChildProcess::~ChildProcess() {
    stop();
    // The child is gone, but a grandchild of its own may still hold the pipe open.
    (void)!write(wake_fds_[1], "x", 1);
    reader_.join();
    close(wake_fds_[0]);
    close(wake_fds_[1]);
}

void ChildProcess::read_output(int output_fd, int wake_fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{output_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Output first, so that lines written before the end are not lost to the wake-up.
        if (fds[0].revents != 0) {
            const ssize_t n = read(output_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
                take_line(pending.substr(start, end - start));
                start = end + 1;
            }
            pending.erase(0, start);
        } else if (fds[1].revents != 0) {
            break;
        }
    }
    if (!pending.empty()) take_line(pending);
    close(output_fd);
    const std::lock_guard lock(mutex_);
    output_closed_ = true;
    line_ready_.notify_all();
}

void ChildProcess::take_line(const std::string& line) {
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
        if (lines_.size() > options_.kept_lines) lines_.pop_front();
        line_ready_.notify_all();
    }
    // After the line is kept, so that once the watcher has seen a line, read_line() can return it.
    if (options_.on_line) options_.on_line(line);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    line_ready_.wait_for(lock, timeout, [this] { return !lines_.empty() || output_closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

bool ChildProcess::output_ended() const {
    const std::lock_guard lock(mutex_);
    return output_closed_ && lines_.empty();
}

void ChildProcess::send_signal(int signal_number) {
    if (!status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
        } else if (done < 0 && errno != EINTR) {
            status_ = -1;  // reaped by someone else: ended, with a status nobody can know
        } else if (Clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (status_) return status_;
    send_signal(SIGTERM);
    if (const auto status = wait(grace)) return status;
    send_signal(SIGKILL);
    return wait(grace);
}

}  // namespace quillfen::testing
