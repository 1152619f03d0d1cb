/*
 * Starts an xterm and writes straight to its terminal device, so text shows up as program output
 * without going through the keyboard. The shell inside xterm reports the device's path through a
 * scratch file, which the constructor polls before opening the device for writing. The line
 * generator is independent of the window: it builds numbered lines narrow enough not to wrap.
 */
#include "stream_bench/terminal_window.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillfen::bench {

using namespace std::chrono_literals;

namespace {

// Long enough after the terminal's shell starts for xterm to have mapped and drawn its window.
constexpr auto kSettleTime = 1s;

}  // namespace

TerminalWindow::TerminalWindow(const std::string& display_name) {
    const auto tty_file = scratch_.path() / "tty";
    testing::ChildProcess::Options options;
    options.environment = {"DISPLAY=" + display_name};
    // Gives "100x40+40+40": columns by rows, then the left and top offsets in pixels.
    const std::string geometry = std::to_string(kColumns) + "x40+" + std::to_string(kLeft) + "+" + std::to_string(kTop);
    // The shell names its terminal, so this process can print into it, then becomes `cat`.
    xterm_ = std::make_unique<testing::ChildProcess>(
        XTERM_PROGRAM,
        std::vector<std::string>{"-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "11", "+sb", "-e", "sh", "-c",
                                 "tty > \"$0.part\" && mv \"$0.part\" \"$0\" && exec cat", tty_file.string()},
        options);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string tty;
    while (tty.empty() && std::chrono::steady_clock::now() < deadline) {
        // The file appears under this name only by the shell's `mv`, so a read finds either
        // nothing, and is retried, or the whole path.
        std::ifstream(tty_file) >> tty;
        if (tty.empty()) std::this_thread::sleep_for(50ms);
    }
    if (tty.empty()) throw std::runtime_error("xterm did not start");
    terminal_ = ::open(tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("cannot open the terminal " + tty);
    std::this_thread::sleep_for(kSettleTime);
}

TerminalWindow::~TerminalWindow() {
    if (terminal_ >= 0) ::close(terminal_);
}

void TerminalWindow::write(std::string_view text) {
    while (!text.empty()) {
        // A write may take only part of the text; the loop goes on with the rest.
        const ssize_t written = ::write(terminal_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("cannot write to the terminal");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::uint32_t VariedLines::random() {
    // Xorshift: a nonzero state never becomes zero, while zero would repeat forever, so the seed
    // must not be zero.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

std::string VariedLines::next() {
    static constexpr std::array<std::string_view, 24> kWords = {
        "connection", "frame",   "update", "region",  "encoder", "buffer", "relay",    "viewer",
        "timeout",    "warning", "bytes",  "elapsed", "queue",   "socket", "rendered", "pixels",
        "compiled",   "linking", "object", "error:",  "->",      "ok",     "[info]",   "/usr/lib/x86_64"};
    std::string line = std::to_string(++count_) + ": ";
    // 20 to 89 characters, the count included.
    const std::size_t length = 20 + random() % (TerminalWindow::kColumns - 30);
    while (line.size() < length) {
        line += kWords[random() % kWords.size()];
        if (random() % 3 == 0) {
            line += '=';
            line += std::to_string(random() % 100000);
        }
        line += ' ';
    }
    // The loop ends at or past `length`, so this only cuts, perhaps in mid-word.
    line.resize(length);
    line += '\n';
    return line;
}

}  // namespace quillfen::bench
