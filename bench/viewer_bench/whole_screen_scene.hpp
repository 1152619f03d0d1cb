#pragma once

#include "bench_scene.hpp"
#include "common/moving_scene.hpp"

namespace quillfen::bench {

// The whole screen changing every 15 ms: the moving scene of photo-like pictures, its step's
// number in marker blocks above them.
class WholeScreenScene : public BenchScene {
public:
    WholeScreenScene(const std::string& display_name, int width, int height) : scene_(display_name, width, height) {}

    std::chrono::milliseconds step_interval() const override { return kSceneStep; }
    void step() override { scene_.step(); }

    std::vector<std::pair<double, double>> marker_points() const override {
        constexpr int kScale = 1 << 20;  // fine enough that the fractions are the blocks' centres
        std::vector<std::pair<double, double>> points;
        MovingScene::read_marker(kScale, kScale, [&](int x, int y) {
            points.emplace_back(static_cast<double>(x) / kScale, static_cast<double>(y) / kScale);
            return 0;
        });
        return points;
    }

    std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const override {
        std::size_t bit = 0;
        return MovingScene::read_marker(kSceneWidth, kSceneHeight, [&](int, int) { return brightness.at(bit++); });
    }

    std::uint32_t marker_cycle() const override { return 1u << MovingScene::kMarkerBits; }

    std::optional<SteadyTime> shown_at(std::uint32_t marker, SteadyTime seen) const override {
        return scene_.shown_at(marker, seen);
    }

private:
    MovingScene scene_;
};

}  // namespace quillfen::bench
