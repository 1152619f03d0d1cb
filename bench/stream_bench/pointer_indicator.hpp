#pragma once

#include <atomic>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace quillfen::bench {

// A block on the root window that turns white the moment the pointer moves onto the right half of
// the screen and black when it moves onto the left, as an application answers input at once:
// input a viewer sends becomes visible in the picture it is sent. The block lies in the moving
// scene's band below its marker blocks, which the scene never paints over. It follows motion
// over the root window only, so no other window may be mapped while it is used.
class PointerIndicator {
public:
    static constexpr int kLeft = 24;
    static constexpr int kTop = 136;
    static constexpr int kWidth = 192;
    static constexpr int kHeight = 22;

    // Draws into `window` (a window over the whole screen, or the root window).
    PointerIndicator(const std::string& display_name, int screen_width, std::uint32_t window);  // throws std::runtime_error
    ~PointerIndicator();
    PointerIndicator(const PointerIndicator&) = delete;
    PointerIndicator& operator=(const PointerIndicator&) = delete;

    // Whether the block shows white for a pointer at x.
    bool white_at(int x) const { return x >= screen_width_ / 2; }

private:
    void run();
    void paint(bool white);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    std::uint32_t gc_;
    int screen_width_;
    std::uint32_t window_;  // drawn into
    int shown_ = -1;  // 1 white, 0 black, -1 not yet painted
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quillfen::bench
