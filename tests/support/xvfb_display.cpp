#include "support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillfen::testing {
namespace {

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 199;
// Failures in a row after which starting on yet another number is unlikely to help.
constexpr int kMaxFailures = 8;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);

std::string display_name(int number) {
    std::string name = ":";
    name += std::to_string(number);
    return name;
}

bool display_in_use(int number) {
    std::error_code ignored;
    return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock", ignored) ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number), ignored);
}

// Reads what the server writes to its -displayfd pipe: the display number followed by a line
// end once it accepts connections, or nothing (end of file) when it gives up. nullopt when it
// says nothing in time.
std::optional<std::string> read_ready_line(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

XvfbDisplay::XvfbDisplay(const Options& options) {
    int failures = 0;
    for (int number = kFirstDisplay; number <= kLastDisplay && failures < kMaxFailures; ++number) {
        if (display_in_use(number)) continue;
        pid_ = try_start(number, options);
        if (pid_ > 0) {
            name_ = display_name(number);
            return;
        }
        ++failures;
    }
    throw std::runtime_error("Xvfb did not start on a display from " + display_name(kFirstDisplay) + " to " +
                             display_name(kLastDisplay) + "; its last words:\n" + last_failure_);
}

XvfbDisplay::~XvfbDisplay() {
    stop_process(pid_);
    std::error_code ignored;
    std::filesystem::remove(log_path_, ignored);
}

pid_t XvfbDisplay::try_start(int number, const Options& options) {
    log_path_ = std::filesystem::temp_directory_path() /
                ("quillfen-xvfb-" + std::to_string(getpid()) + "-" + std::to_string(number) + ".log");
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // Only the write end goes to the server.
    fcntl(ready[1], F_SETFD, 0);

    std::vector<std::string> args = {"Xvfb",
                                     display_name(number),
                                     "-screen",
                                     "0",
                                     std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                                     "-nolisten",
                                     "tcp",
                                     // Keep settings such as RandR monitors when the last client leaves.
                                     "-noreset",
                                     "-displayfd",
                                     std::to_string(ready[1])};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log_path = log_path_.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server goes with this process
        // even when it dies without running destructors (a crash, an abort under a sanitizer).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int null_fd = open("/dev/null", O_RDWR);
        const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        constexpr char kNoXvfb[] = "cannot run Xvfb\n";
        (void)!write(STDERR_FILENO, kNoXvfb, sizeof kNoXvfb - 1);
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        throw std::system_error(errno, std::generic_category(), "fork");
    }

    const std::optional<std::string> line = read_ready_line(ready[0]);
    close(ready[0]);
    if (line && *line == std::to_string(number) + "\n") return pid;

    stop_process(pid);
    const std::string log = read_file(log_path_);
    std::filesystem::remove(log_path_);
    if (!line) throw std::runtime_error("Xvfb on " + display_name(number) + " did not get ready:\n" + log);
    // The server gave up at once: usually another one took the number (or still holds its
    // socket while exiting) between our look and its own lock.
    last_failure_ = log;
    return -1;
}

}  // namespace quillfen::testing
