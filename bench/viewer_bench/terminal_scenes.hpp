#pragma once

#include "bench_scene.hpp"
#include "support/root_window_painter.hpp"

#include <string>

namespace quillfen::bench {

// What the two terminals share: a window of their own over the whole screen, painted black and
// raised at each step (the host's own window may appear above it), the terminal's top left
// corner, the pace of the steps and when each was asked for.
class TerminalScene : public BenchScene {
public:
    std::chrono::milliseconds step_interval() const override { return interval_; }
    std::uint32_t marker_cycle() const override { return cycle_; }
    std::optional<SteadyTime> shown_at(std::uint32_t marker, SteadyTime seen) const override {
        return log_.shown_at(marker, cycle_, seen);
    }

protected:
    TerminalScene(const std::string& display_name, int width, int height, int left, int top,
                  std::chrono::milliseconds interval, std::uint32_t cycle);

    testing::RootWindowPainter painter_;
    int width_, height_;
    int left_, top_;
    StepLog log_;

private:
    std::chrono::milliseconds interval_;
    std::uint32_t cycle_;
};

// A terminal being typed in: every 100 ms one glyph appears at the cursor, and the cursor (a
// light block) moves on one cell, along a line of kCells cells that starts again at its left
// end. The change of a step is two cells, 16 x 16 pixels. Its marker is the cursor's cell.
class TypingScene : public TerminalScene {
public:
    static constexpr int kCells = 64;

    TypingScene(const std::string& display_name, int width, int height);

    void step() override;
    std::vector<std::pair<double, double>> marker_points() const override;
    std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const override;

private:
    void draw_cursor(int cell);

    std::vector<std::uint32_t> line_;  // the typed line's pixels
};

// A terminal whose text scrolls by 50 lines a second: every 20 ms its lines move up by one and
// a new line of varied text appears at the bottom, led by its number in eight cells (a light
// block for a 1, Gray-coded), as a terminal shows line numbers. The terminal is 120 columns by
// 60 lines of 8 x 16 pixels, in the middle of the screen; a step changes all of it.
class ScrollingScene : public TerminalScene {
public:
    static constexpr int kColumns = 120;
    static constexpr int kLines = 60;
    static constexpr int kMarkerBits = 8;

    ScrollingScene(const std::string& display_name, int width, int height);

    void step() override;
    std::vector<std::pair<double, double>> marker_points() const override;
    std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const override;

private:
    std::vector<std::vector<std::uint32_t>> lines_;  // lines of text, without their numbers
};

}  // namespace quillfen::bench
