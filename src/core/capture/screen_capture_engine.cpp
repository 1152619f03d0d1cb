#include "core/capture/screen_capture_engine.hpp"

#include "core/capture/placeholder_frame.hpp"
#include "core/capture/quality_preset.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <string>

namespace quillfen {
namespace {

constexpr MonitorRect kFallbackMonitor{0, 0, 1920, 1080};

// Scales of 0.99 and above would change the picture too little to be worth the work.
constexpr double kMinimumScaleToResize = 0.99;

bool in_range(int idx, const std::vector<MonitorRect>& monitors) {
    return idx >= 0 && static_cast<std::size_t>(idx) < monitors.size();
}

bool is_complete(const ScreenImage& image) {
    return image.pixels && image.width > 0 && image.height > 0 && image.stride >= std::ptrdiff_t{image.width} * 4;
}

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ScreenCaptureEngine::ScreenCaptureEngine(const ScreenGrabberFactory& open_grabber, int monitor_idx, double scale,
                                         int quality, int max_fps)
    : monitor_idx_(monitor_idx), scale_(scale), quality_(quality), max_fps_(max_fps) {
    try {
        grabber_ = open_grabber();
        if (grabber_) {
            monitors_ = grabber_->monitors();
            primary_monitor_ = grabber_->primary_monitor();
        }
    } catch (const std::exception&) {
        grabber_.reset();
    }
    if (!grabber_ || monitors_.empty()) {
        grabber_.reset();
        monitors_ = {kFallbackMonitor};
        primary_monitor_ = kFallbackMonitor;
    }
    if (!in_range(monitor_idx_, monitors_)) monitor_idx_ = monitors_.size() > 1 ? 1 : 0;
}

Json ScreenCaptureEngine::get_monitor_info() const {
    Json descriptors = Json::array();
    // monitors is never empty, so there is always at least one descriptor.
    for (std::size_t i = monitors_.size() > 1 ? 1 : 0; i < monitors_.size(); ++i) {
        const MonitorRect& m = monitors_[i];
        descriptors.push_back(Json{{"id", i},
                                   {"name", "Display " + std::to_string(i)},
                                   {"width", m.width},
                                   {"height", m.height},
                                   {"left", m.left},
                                   {"top", m.top}});
    }
    return descriptors;
}

void ScreenCaptureEngine::set_monitor(int idx) {
    if (!in_range(idx, monitors_)) return;
    monitor_idx_ = idx;
    sent_.forget();
}

void ScreenCaptureEngine::set_quality(std::string_view preset) {
    const std::optional<QualityPreset> found = find_quality_preset(preset);
    if (!found) return;
    scale_ = found->scale;
    quality_ = found->quality;
    max_fps_ = found->max_fps;
}

ScreenCaptureEngine::Picture ScreenCaptureEngine::grab_picture() {
    if (grabber_ && in_range(monitor_idx_, monitors_)) {
        try {
            const std::optional<ScreenImage> image = grabber_->grab(monitors_[static_cast<std::size_t>(monitor_idx_)]);
            if (image && is_complete(*image)) return Picture{*image, true};
        } catch (const std::exception&) {
            // drawn as the placeholder below
        }
        // The grabber's buffers may have moved on: what was sent must not change with them.
        sent_.detach();
    }
    return Picture{draw_placeholder_frame(frame_count_ + 1, placeholder_pixels_), false};
}

// A grab from a grabber that keeps its previous image is taken whole, without a copy (every
// change in it has been sent); anything else is copied, the parts sent.
void ScreenCaptureEngine::take_as_sent(const Picture& picture, const std::vector<PixelRect>& areas) {
    if (picture.grabbed && grabber_->keeps_previous_image()) {
        sent_.adopt(picture.image);
        return;
    }
    for (const PixelRect& area : areas) sent_.store(picture.image, area);
}

// Every pixel is compared, so no change goes unsent however small. A placeholder is always
// sent and leaves the picture sent as it was, so a screen that comes back unchanged is not sent
// again.
std::optional<CapturedFrame> ScreenCaptureEngine::capture_frame(bool force) {
    const Picture picture = grab_picture();
    if (picture.grabbed) {
        sent_.compare(picture.image, changed_);
        if (!force && changed_.marked_count() == 0) {
            take_as_sent(picture, {});
            return std::nullopt;
        }
    }
    ++frame_count_;
    CapturedFrame frame;
    try {
        frame = encode(picture.image);
    } catch (...) {
        sent_.forget();  // what was sent is no longer known
        throw;
    }
    if (picture.grabbed) take_as_sent(picture, {PixelRect{0, 0, picture.image.width, picture.image.height}});
    return frame;
}

// The placeholder is compared like the screen: only its changing time is sent again.
std::optional<RegionUpdate> ScreenCaptureEngine::capture_update(bool force, int jpeg_quality,
                                                                std::chrono::steady_clock::time_point now) {
    const Picture picture = grab_picture();
    if (force) {
        sent_.forget();
        region_updater_.restart_palette_stream();  // a forced update is where a viewer may start over
    }
    RegionUpdatePayload payload{picture.image.width, picture.image.height, {}};
    try {
        payload.rects = region_updater_.next(picture.image, sent_, now, jpeg_quality, scale_);
    } catch (...) {
        sent_.forget();  // what was sent is no longer known
        region_updater_.restart_palette_stream();
        throw;
    }
    std::vector<PixelRect> areas;
    for (const EncodedRect& rect : payload.rects) areas.push_back(rect.area);
    take_as_sent(picture, areas);
    if (payload.rects.empty()) return std::nullopt;
    ++frame_count_;
    RegionUpdate update;
    update.rect_count = payload.rects.size();
    update.payload = payload.write();
    // To the millisecond: a typed letter's update is a couple of hundred bytes, and the digits
    // beyond would be a tenth of them.
    update.metadata = Json{{"seq", frame_count_}, {"timestamp", std::round(seconds_since_epoch() * 1000) / 1000}};
    return update;
}

CapturedFrame ScreenCaptureEngine::encode(const ScreenImage& image) {
    ScreenImage sent = image;
    if (scale_ < kMinimumScaleToResize) {
        sent = scaler_.scale(image, scaled_dimension(image.width, scale_), scaled_dimension(image.height, scale_));
    }
    CapturedFrame frame;
    frame.jpeg = encoder_.encode(sent, quality_);
    frame.metadata = Json{{"width", sent.width},
                          {"height", sent.height},
                          {"orig_width", image.width},
                          {"orig_height", image.height},
                          {"seq", frame_count_},
                          {"timestamp", seconds_since_epoch()},
                          {"bytes_len", frame.jpeg.size()}};
    return frame;
}

void ScreenCaptureEngine::close() { grabber_.reset(); }

}  // namespace quillfen
