#pragma once

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace quillfen::bench {

// An xterm of 100 x 40 characters near the top-left corner of the display, running `cat`: keys
// typed into it echo as glyphs, and text written to its terminal shows as a program's output
// would. It has the keyboard while the pointer is over it (no window manager runs).
class TerminalWindow {
public:
    static constexpr int kLeft = 40;
    static constexpr int kTop = 40;
    // A point inside the window whatever the font's exact size.
    static constexpr int kInsideX = 300;
    static constexpr int kInsideY = 200;
    static constexpr int kColumns = 100;

    // Waits until the terminal runs. Throws std::runtime_error when it does not within 10 s.
    explicit TerminalWindow(const std::string& display_name);
    ~TerminalWindow();
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // Prints `text` in the terminal ("\n" starts a new line).
    void write(std::string_view text);

private:
    testing::TempDir scratch_;
    std::unique_ptr<testing::ChildProcess> xterm_;
    int terminal_ = -1;
};

// Lines of text that differ from each other in words, length and numbers, as a log or a
// compiler's output scrolling by; the same sequence on every run.
class VariedLines {
public:
    // The next line, shorter than the terminal is wide, with its line end.
    std::string next();

private:
    std::uint32_t state_ = 0x2545F491u;
    std::uint32_t random();
    std::uint64_t count_ = 0;
};

}  // namespace quillfen::bench
