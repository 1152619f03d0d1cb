/*
 * Starts a relay as a child process, learns its port from its output and keeps count of the
 * problems it logs. The constructor reads lines until one names the port, and stops the child if
 * none does. Meanwhile the child's reader thread hands lines to note_line(), which shares its
 * count and first problem with the getters under mutex_.
 */
#include "support/relay_process.hpp"

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace quillfen::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};
constexpr std::string_view kRunningLine = "Relay Server running at ws://";

ChildProcess::Options watched_by(std::function<void(const std::string&)> on_line) {
    ChildProcess::Options options;
    options.on_line = std::move(on_line);
    return options;
}

}  // namespace

namespace {

// Load from loopback comes from one address, so the per-address cap is lifted.
std::vector<std::string> relay_arguments(const std::vector<std::string>& options) {
    // Port 0 lets the system choose a free port. The caller's options come last.
    std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", "0", "--max-connections-per-address", "0"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

}  // namespace

RelayProcess::RelayProcess(const std::string& program, const std::vector<std::string>& options)
    : process_(program, relay_arguments(options), watched_by([this](const std::string& line) { note_line(line); })) {
    const auto deadline = Clock::now() + kStartTimeout;
    // A port_ of 0 means not reported yet. The time left is worked out anew for each line, so
    // chatty output cannot extend the deadline.
    while (port_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto line = left.count() > 0 ? process_.read_line(left) : std::nullopt;
        if (!line) {
            // Asked before stop(), which ends the output too and would make a timeout look like an
            // exit.
            const bool exited = process_.output_ended();
            process_.stop(kStopTimeout);
            throw std::runtime_error(exited ? "the relay exited before it reported its port"
                                            : "the relay did not report its port in time");
        }
        if (line->find(kRunningLine) == std::string::npos) continue;
        // The address is "HOST:PORT"; the port follows the last colon.
        port_ = static_cast<std::uint16_t>(std::stoul(line->substr(line->rfind(':') + 1)));
    }
}

// A relay that still serves thousands of connections may take a while to close them all.
RelayProcess::~RelayProcess() { process_.stop(kStopTimeout); }

void RelayProcess::note_line(const std::string& line) {
    if (line.find("[WARNING]") == std::string::npos && line.find("[ERROR]") == std::string::npos) return;
    const std::lock_guard lock(mutex_);
    // Only the line that raises the count from 0 is stored.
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

}  // namespace quillfen::testing
