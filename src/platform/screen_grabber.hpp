#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillfen {

// A rectangle of the desktop in pixels; left and top may be negative on multi-monitor setups.
struct MonitorRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// Pixels held by someone else: rows top to bottom, 4 bytes per pixel in the order blue,
// green, red and one unused byte (BGRX), `stride` bytes from the start of one row to the next.
struct ScreenImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

// The platform's screen reader.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The union of all monitors (the virtual screen) first, then each monitor in the system's
    // order. Never empty.
    virtual std::vector<MonitorRect> monitors() const = 0;

    // Reads the pixels of `area` (one entry of monitors()). The image lives in a buffer the
    // grabber owns and reuses: it stays valid until the next grab() or the grabber's end.
    // nullopt when the screen cannot be read.
    virtual std::optional<ScreenImage> grab(const MonitorRect& area) = 0;
};

// The grabber of this machine's display, or nullptr when there is none or it cannot be opened.
std::unique_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace quillfen
