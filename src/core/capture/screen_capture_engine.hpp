#pragma once

#include "base/json.hpp"
#include "core/capture/bgrx_scaler.hpp"
#include "core/capture/jpeg_encoder.hpp"
#include "core/capture/region_updater.hpp"
#include "core/capture/sent_picture.hpp"
#include "platform/screen_grabber.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// One frame of the screen stream: the JPEG bytes and its FrameMetadata object ("width",
// "height", "orig_width", "orig_height", "seq", "timestamp", "bytes_len", in this order).
struct CapturedFrame {
    std::vector<std::uint8_t> jpeg;
    Json metadata;
};

// One update of the changed-regions stream: the SCREEN_UPDATE payload and its data ("seq",
// "timestamp", in this order).
struct RegionUpdate {
    std::vector<std::uint8_t> payload;
    Json metadata;
    std::size_t rect_count = 0;
};

// Opens the grabber the engine reads from. The program's start-up passes the platform's
// make_screen_grabber; tests pass a scripted screen or a private X server.
using ScreenGrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;

// Produces the frames of the screen stream: grabs one monitor, compares it in full with the
// picture last sent, scales by the quality preset and encodes JPEG; or, for a viewer that takes
// region updates, encodes only what changed. Draws a placeholder frame when the screen cannot
// be grabbed. Used from one thread, except that monitors (and
// so get_monitor_info) never change after construction and may be read from any thread.
class ScreenCaptureEngine {
public:
    // Opens the grabber with `open_grabber` and reads its monitors; when that fails (or yields
    // no grabber) the engine has none and knows the single monitor 1920 x 1080 at (0, 0).
    explicit ScreenCaptureEngine(const ScreenGrabberFactory& open_grabber, int monitor_idx = 1, double scale = 1.0,
                                 int quality = 70, int max_fps = 30);

    // Monitor descriptors {"id", "name", "width", "height", "left", "top"}, one per monitor,
    // leaving out the virtual screen when there are monitors besides it.
    Json get_monitor_info() const;

    // Captures monitors[idx] from now on and forgets the picture sent; ignores an index out of range.
    void set_monitor(int idx);

    // Applies "high", "balanced" or "fast"; any other name changes nothing.
    void set_quality(std::string_view preset);

    // The next frame, or nullopt when force is false and the screen has not changed since the
    // last frame. Throws when scaling or encoding fails.
    std::optional<CapturedFrame> capture_frame(bool force = false);

    // The next region update: what changed since the last one, and parts that came to rest,
    // exactly; nullopt when the viewer's picture needs nothing. `force` sends the whole picture.
    // JPEGs are made at `jpeg_quality` (the preset's quality, or less while the link is slow).
    // Throws when encoding fails.
    std::optional<RegionUpdate> capture_update(bool force, int jpeg_quality,
                                               std::chrono::steady_clock::time_point now);

    // Whether region updates may carry copy rects (the viewer redraws a scrolled band from its
    // own picture).
    void use_copies(bool on) { region_updater_.use_copies(on); }
    // Whether small rects of few colours go in the viewer's deflate stream.
    void use_palette_stream(bool on) { region_updater_.use_palette_stream(on); }

    // Lets go of the grabber; later frames are placeholders.
    void close();

    int monitor_idx() const { return monitor_idx_; }
    double scale() const { return scale_; }
    int quality() const { return quality_; }
    int max_fps() const { return max_fps_; }
    std::int64_t frame_count() const { return frame_count_; }
    bool has_grabber() const { return grabber_ != nullptr; }
    const std::vector<MonitorRect>& monitors() const { return monitors_; }
    // The grabber's primary monitor (the fallback monitor without one); never changes either.
    const MonitorRect& primary_monitor() const { return primary_monitor_; }

private:
    struct Picture {
        ScreenImage image;
        bool grabbed;  // false: the placeholder
    };
    Picture grab_picture();
    void take_as_sent(const Picture& picture, const std::vector<PixelRect>& areas);
    CapturedFrame encode(const ScreenImage& image);

    int monitor_idx_;
    double scale_;
    int quality_;
    int max_fps_;
    std::int64_t frame_count_ = 0;
    std::unique_ptr<ScreenGrabber> grabber_;
    std::vector<MonitorRect> monitors_;
    MonitorRect primary_monitor_;

    // Scratch kept between frames so that a steady stream allocates nothing large.
    std::vector<std::uint8_t> placeholder_pixels_;
    BgrxScaler scaler_;
    JpegEncoder encoder_;
    SentPicture sent_;  // what the viewer was last sent
    TileMap changed_;
    RegionUpdater region_updater_;
};

}  // namespace quillfen
