#pragma once

#include <cstdint>
#include <span>
#include <string>

struct xcb_connection_t;

namespace quillfen::testing {

// A client of an X display that puts known pixels on its root window, so a test knows what a
// screen grab must read. Pixels are 0x00RRGGBB words, rows packed top to bottom.
class RootWindowPainter {
public:
    explicit RootWindowPainter(const std::string& display_name);  // throws std::runtime_error
    ~RootWindowPainter();
    RootWindowPainter(const RootWindowPainter&) = delete;
    RootWindowPainter& operator=(const RootWindowPainter&) = delete;

    // Draws a width-wide block of pixels with its top-left corner at (left, top) and waits
    // until the server has done it.
    void put(int left, int top, int width, std::span<const std::uint32_t> pixels);

    void fill(int left, int top, int width, int height, std::uint32_t pixel);

private:
    xcb_connection_t* connection_;
    std::uint32_t root_;
    std::uint32_t gc_;
    std::uint8_t depth_;
};

}  // namespace quillfen::testing
