#include "support/xvfb_display.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quillfen::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 199;
// Failures in a row after which starting on yet another number is unlikely to help.
constexpr int kMaxFailures = 8;
constexpr auto kStartTimeout = std::chrono::seconds(15);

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

}  // namespace

XvfbDisplay::XvfbDisplay(const Options& options) {
    int failures = 0;
    for (int number = kFirstDisplay; number <= kLastDisplay && failures < kMaxFailures; ++number) {
        if (display_in_use(number)) continue;
        server_ = try_start(number, options);
        if (server_) {
            name_ = display_name(number);
            return;
        }
        ++failures;
    }
    throw std::runtime_error("Xvfb did not start on a display from " + display_name(kFirstDisplay) + " to " +
                             display_name(kLastDisplay) + "; its last words:\n" + last_failure_);
}

std::unique_ptr<ChildProcess> XvfbDisplay::try_start(int number, const Options& options) {
    std::vector<std::string> args = {display_name(number),
                                     "-screen",
                                     "0",
                                     std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                                     "-nolisten",
                                     "tcp",
                                     // Keep settings such as RandR monitors when the last client leaves.
                                     "-noreset",
                                     // The display number, on a line of its own among the server's
                                     // messages, once it accepts connections.
                                     "-displayfd",
                                     "2"};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    auto server = std::make_unique<ChildProcess>("Xvfb", args);

    const std::string ready_line = std::to_string(number);
    std::string log;
    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const std::optional<std::string> line = left.count() > 0 ? server->read_line(left) : std::nullopt;
        if (line && *line == ready_line) return server;
        if (line) {
            log += *line + "\n";
            continue;
        }
        if (!server->output_ended()) {
            throw std::runtime_error("Xvfb on " + display_name(number) + " did not get ready:\n" + log);
        }
        // The server gave up at once: usually another one took the number (or still holds its
        // socket while exiting) between our look and its own lock.
        last_failure_ = log;
        return nullptr;
    }
}

}  // namespace quillfen::testing
