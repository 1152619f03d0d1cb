#include "common/moving_scene.hpp"

#include "common/photo_like.hpp"

namespace quillfen::bench {

namespace {
constexpr int kPictures = 4;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
}  // namespace

MovingScene::MovingScene(const std::string& display_name, int width, int height)
    : painter_(display_name), width_(width), height_(height) {
    // A window of its own over the whole screen, which each step raises: a program's window
    // (the host's own) would otherwise cover part of the picture and of the marker.
    painter_.open_window(0, 0, width, height);
    painter_.fill(0, 0, width, static_cast<int>(kBandHeight * height), kBlack);
    for (int i = 0; i < kPictures; ++i) pictures_.push_back(painter_.keep(width, photo_like(width, height, i)));
}

std::uint32_t MovingScene::step() {
    // Timed from the request: no grab can show a change before it was asked for, whereas the
    // server's reply may reach a busy machine's painter after a grab has already seen it.
    const auto requested = std::chrono::steady_clock::now();
    std::uint32_t number = 0;
    {
        std::lock_guard lock(mutex_);
        number = static_cast<std::uint32_t>(changed_.size()) + 1;
    }
    painter_.raise();
    painter_.show(pictures_[number % pictures_.size()], static_cast<int>(kBandHeight * height_));
    const std::uint32_t low = number & kMarkerMask;
    const std::uint32_t gray = low ^ (low >> 1);
    for (int bit = 0; bit < kMarkerBits; ++bit) {
        painter_.fill(static_cast<int>(block_left(bit) * width_), static_cast<int>(kBlockTop * height_),
                      static_cast<int>(kBlockWidth * width_), static_cast<int>(kBlockHeight * height_),
                      (gray >> bit) & 1 ? kWhite : kBlack);
    }
    painter_.sync();
    std::lock_guard lock(mutex_);
    changed_.push_back(requested);
    return number;
}

std::optional<std::chrono::steady_clock::time_point> MovingScene::shown_at(std::uint32_t marker,
                                                                         std::chrono::steady_clock::time_point seen) const {
    std::lock_guard lock(mutex_);
    for (auto step = changed_.size(); step > 0; --step) {
        if ((step & kMarkerMask) == marker && changed_[step - 1] <= seen) return changed_[step - 1];
    }
    return std::nullopt;
}

}  // namespace quillfen::bench
