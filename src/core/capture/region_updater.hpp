#pragma once

#include "core/capture/rect_encoder.hpp"
#include "core/capture/scroll_finder.hpp"
#include "core/capture/sent_picture.hpp"
#include "core/capture/tile_map.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace quillfen {

// Decides what a region update carries: every change since the last update, as few
// rectangles, and, once a part sent as JPEG has stayed still for a while, that part again
// exactly, so that a still screen ends pixel for pixel on the viewer.
class RegionUpdater {
public:
    using Clock = std::chrono::steady_clock;

    // How long a part sent as JPEG must stay unchanged before it is sent exactly.
    static constexpr auto kRestBeforeExact = std::chrono::milliseconds(300);
    // Changed rectangles per update before the changes are sent as one rectangle around them.
    static constexpr std::size_t kMaxChangedRects = 48;
    // Tiles sent exactly per update: a still screen's exact copy is spread over several updates,
    // so that a change or a ping never waits behind all of it.
    static constexpr std::size_t kMaxExactTilesPerUpdate = 128;

    // The rectangles to send for `picture`, encoded; empty when the viewer's picture needs
    // nothing. JPEGs are of `quality`, shrunk by `scale` where large. They hold every change
    // from `sent`, which the caller then takes as sent (stored or adopted).
    std::vector<EncodedRect> next(const ScreenImage& picture, const SentPicture& sent, Clock::time_point now,
                                  int quality, double scale);

    // Tiles the viewer holds as JPEG, to be sent exactly once still.
    std::size_t inexact_tiles() const;

    // Whether the viewer takes copy rects: a scrolled band is then redrawn from its own picture.
    void use_copies(bool on) { copies_ = on; }
    // Whether the viewer keeps a deflate stream for small rects of few colours; see
    // PaletteDeflater. restart_palette_stream when what was sent may not have reached it.
    void use_palette_stream(bool on) { encoder_.use_palette_stream(on); }
    void restart_palette_stream() { encoder_.restart_palette_stream(); }

private:
    void track_size(int width, int height);
    std::vector<PixelRect> changed_rects(const ScreenImage& picture, const SentPicture& sent,
                                         std::vector<EncodedRect>& copies);
    std::optional<ScrollCopy> scrolled_band(const ScreenImage& picture, const SentPicture& sent) const;
    void note_copied(const ScrollCopy& scroll);
    std::vector<PixelRect> rested_rects(Clock::time_point now, const std::vector<PixelRect>& changed);
    void note_sent(const EncodedRect& rect);

    RectEncoder encoder_;
    TileMap changed_;
    TileMap rested_;
    TileMap inexact_;                         // tiles the viewer holds as JPEG
    std::vector<Clock::time_point> changed_at_;  // per tile, when it last changed
    bool copies_ = false;
};

}  // namespace quillfen
