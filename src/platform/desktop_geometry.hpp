#pragma once

#include <cstddef>
#include <cstdint>

// Desktop types that every platform service shares: the grabber reads monitors, the input
// sink addresses them, the overlay covers them.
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

}  // namespace quillfen
