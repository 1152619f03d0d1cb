#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quillfen::testing {

// A top-level window as the X server reports it.
struct FoundWindow {
    std::uint32_t id = 0;
    bool override_redirect = false;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// A test's own look at an X server, on a connection of its own: what a person at that
// display sees and does, apart from the program under test.
class XServerView {
public:
    explicit XServerView(const std::string& display);  // throws std::runtime_error
    ~XServerView();
    XServerView(const XServerView&) = delete;
    XServerView& operator=(const XServerView&) = delete;

    // Top-level windows whose WM_NAME is the privacy screen's title.
    std::vector<FoundWindow> privacy_windows();

    // True once exactly one of them is viewable, within 10 seconds.
    bool one_privacy_window_shown();

    // A property of 8-bit text, or "" when there is none.
    std::string text_property(std::uint32_t window, std::uint32_t property);

    std::uint32_t atom(const char* name);

    // The whole screen as the people at it see it, 0xRRGGBB row by row.
    std::vector<std::uint32_t> screen_pixels();

    // A key press and release of Escape, as if typed on the server's keyboard.
    void type_escape();

private:
    std::uint8_t keycode_of(std::uint32_t keysym);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    int width_;
    int height_;
};

}  // namespace quillfen::testing
