#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quillfen::testing {

// A client of an X display that puts known pixels on its root window (or on a window of its
// own), so a test knows what a screen grab must read. Pixels are 0x00RRGGBB words, rows packed
// top to bottom.
class RootWindowPainter {
public:
    explicit RootWindowPainter(const std::string& display_name);  // throws std::runtime_error
    ~RootWindowPainter();
    RootWindowPainter(const RootWindowPainter&) = delete;
    RootWindowPainter& operator=(const RootWindowPainter&) = delete;

    // Maps a top-level window over (left, top, width, height) with a border of that width and
    // colour, and paints into it from now on, as an application's window holds what it shows;
    // positions then count from the window's inner corner. Waits until the server has done it.
    void open_window(int left, int top, int width, int height, int border = 0, std::uint32_t border_pixel = 0);
    // The same with 32-bit pixels whose top byte is alpha (colours premultiplied by it), as a
    // translucent window holds them; kept pictures made afterwards have that depth too.
    void open_translucent_window(int left, int top, int width, int height);

    // Draws a width-wide block of pixels with its top-left corner at (left, top) and waits
    // until the server has done it.
    void put(int left, int top, int width, std::span<const std::uint32_t> pixels);

    void fill(int left, int top, int width, int height, std::uint32_t pixel);

    // Keeps a width-wide picture on the server, so it can be shown again and again at the cost
    // of a copy inside the server. Returns its id for show(); kept until the painter goes.
    std::uint32_t keep(int width, std::span<const std::uint32_t> pixels);
    // Copies a kept picture to the top-left corner of the painted window, leaving out its rows
    // above `from_row` (not waiting for it).
    void show(std::uint32_t picture, int from_row = 0);
    // Copies the width x height part of a kept picture at (from_left, from_top) to (left, top)
    // of the painted window (not waiting for it).
    void show_part(std::uint32_t picture, int from_left, int from_top, int left, int top, int width, int height);

    // Copies an area of the painted window to another place in it, inside the server, as a
    // terminal scrolls (not waiting for it).
    void copy_within(int left, int top, int width, int height, int to_left, int to_top);

    // Puts the painted window above every other, where a program's window that appeared
    // later has covered it (not waiting for it).
    void raise();

    // The window painted into: the root window, or the window of open_window().
    std::uint32_t window() const { return target_; }

    // Waits until the server has done every request sent so far.
    void sync();

private:
    struct Placement {
        int left, top, width, height, border;
    };
    void map_window(const Placement& at, std::uint8_t depth, std::uint32_t visual, std::uint32_t value_mask,
                    const std::uint32_t* values);
    void put_on(std::uint32_t drawable, int left, int top, int width, std::span<const std::uint32_t> pixels);

    struct Picture {
        std::uint32_t pixmap;
        int width;
        int height;
    };
    const Picture& kept(std::uint32_t picture) const;  // throws std::invalid_argument

    xcb_connection_t* connection_;
    std::uint32_t root_;
    // The root window, or the window of open_window().
    std::uint32_t target_;
    std::uint32_t gc_;
    std::uint8_t depth_;
    std::vector<Picture> pictures_;
};

}  // namespace quillfen::testing
