#pragma once

#include "bench_scene.hpp"
#include "support/root_window_painter.hpp"

#include <string>

namespace quillfen::bench {

// A terminal being typed in: every 100 ms one glyph appears at the cursor, and the cursor (a
// light block) moves on one cell, along a line of kCells cells that starts again at its left
// end. The change of a step is two cells, 16 x 16 pixels. Its marker is the cursor's cell.
class TypingScene : public BenchScene {
public:
    static constexpr int kCells = 64;

    TypingScene(const std::string& display_name, int width, int height);

    std::chrono::milliseconds step_interval() const override { return std::chrono::milliseconds(100); }
    void step() override;
    std::vector<std::pair<double, double>> marker_points() const override;
    std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const override;
    std::uint32_t marker_cycle() const override { return kCells; }
    std::optional<SteadyTime> shown_at(std::uint32_t marker, SteadyTime seen) const override {
        return log_.shown_at(marker, kCells, seen);
    }

private:
    testing::RootWindowPainter painter_;
    int width_, height_;
    int left_, top_;
    StepLog log_;
};

// A terminal whose text scrolls by 50 lines a second: every 20 ms its lines move up by one and
// a new line of varied text appears at the bottom, led by its number in eight cells (a light
// block for a 1, Gray-coded), as a terminal shows line numbers. The terminal is 120 columns by
// 60 lines of 8 x 16 pixels, in the middle of the screen; a step changes all of it.
class ScrollingScene : public BenchScene {
public:
    static constexpr int kColumns = 120;
    static constexpr int kLines = 60;
    static constexpr int kMarkerBits = 8;

    ScrollingScene(const std::string& display_name, int width, int height);

    std::chrono::milliseconds step_interval() const override { return std::chrono::milliseconds(20); }
    void step() override;
    std::vector<std::pair<double, double>> marker_points() const override;
    std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const override;
    std::uint32_t marker_cycle() const override { return 1u << kMarkerBits; }
    std::optional<SteadyTime> shown_at(std::uint32_t marker, SteadyTime seen) const override {
        return log_.shown_at(marker, marker_cycle(), seen);
    }

private:
    testing::RootWindowPainter painter_;
    int width_, height_;
    int left_, top_;
    std::vector<std::vector<std::uint32_t>> lines_;  // lines of text, without their numbers
    StepLog log_;
};

}  // namespace quillfen::bench
