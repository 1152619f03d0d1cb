#pragma once

#include "support/root_window_painter.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::bench {

// The benchmarks' screen: full HD, showing a new step every 15 ms.
inline constexpr int kSceneWidth = 1920;
inline constexpr int kSceneHeight = 1080;
inline constexpr std::chrono::milliseconds kSceneStep{15};

// A screen that never stops changing: every step shows the next of a few photo-like pictures
// (kept on the X server, so a step costs the server a copy rather than this process an
// upload) with the step's number written above it as eight black or white blocks, large
// enough to survive scaling and JPEG. The number is Gray-coded and the picture never covers
// the blocks, so a grab taken while a step is drawn reads either that step or the one before.
// The time each step was asked for is kept, so the arrival of a frame can be matched with the
// change it shows.
class MovingScene {
public:
    static constexpr int kMarkerBits = 8;
    static constexpr std::uint32_t kMarkerMask = (1u << kMarkerBits) - 1;

    MovingScene(const std::string& display_name, int width, int height);

    // The scene's own window over the whole screen, where others may draw what the scene shows.
    std::uint32_t window() const { return painter_.window(); }

    // Shows the next step and returns its number (from 1) once the server has drawn it.
    std::uint32_t step();

    // When the latest step whose number ends in `marker` (its low kMarkerBits bits) was asked
    // of the server, no later than `seen`; nullopt when there is none.
    std::optional<std::chrono::steady_clock::time_point> shown_at(std::uint32_t marker,
                                                                  std::chrono::steady_clock::time_point seen) const;

    // Reads the marker from the centres of its blocks in a picture of `width` x `height`
    // whose pixel (x, y) has the brightness brightness(x, y) in 0..255.
    template <class Brightness>
    static std::uint32_t read_marker(int width, int height, Brightness brightness) {
        std::uint32_t gray = 0;
        for (int bit = 0; bit < kMarkerBits; ++bit) {
            const int x = static_cast<int>((block_left(bit) + kBlockWidth / 2) * width);
            const int y = static_cast<int>((kBlockTop + kBlockHeight / 2) * height);
            if (brightness(x, y) > 127) gray |= 1u << bit;
        }
        std::uint32_t marker = gray;
        for (std::uint32_t shift = gray >> 1; shift; shift >>= 1) marker ^= shift;
        return marker;
    }

private:
    static constexpr double kBlockTop = 0.02;
    static constexpr double kBlockHeight = 0.1;
    static constexpr double kBandHeight = 0.15;  // the blocks' band, which no picture covers
    static constexpr double kBlockWidth = 0.8 / kMarkerBits;
    static double block_left(int bit) { return (bit + 0.1) / kMarkerBits; }

    testing::RootWindowPainter painter_;
    int width_;
    int height_;
    std::vector<std::uint32_t> pictures_;

    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> changed_;  // when each step was asked for
};

}  // namespace quillfen::bench
