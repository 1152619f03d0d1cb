#pragma once

#include "platform/desktop_geometry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quillfen {

// The platform's screen reader.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The union of all monitors (the virtual screen) first, then each monitor in the system's
    // order. Never empty.
    virtual std::vector<MonitorRect> monitors() const = 0;

    // The primary monitor: its size is what the system calls the screen's size.
    virtual MonitorRect primary_monitor() const = 0;

    // Reads the pixels of `area` (one entry of monitors()). The image lives in a buffer the
    // grabber owns and reuses: it stays valid until the next grab() or the grabber's end.
    // nullopt when the screen cannot be read.
    virtual std::optional<ScreenImage> grab(const MonitorRect& area) = 0;

    // True when the grabber alternates two buffers, so that an image stays valid until the
    // second grab() after it: a caller can then compare a grab with the one before it without
    // copying either.
    virtual bool keeps_previous_image() const { return false; }
};

// The grabber of this machine's display, or nullptr when there is none or it cannot be opened.
std::unique_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace quillfen
