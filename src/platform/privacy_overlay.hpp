#pragma once

#include <functional>
#include <memory>

namespace quillfen {

// One shown privacy window: black, covering the whole desktop, above every other window,
// the pointer hidden over it, the "Remote Support in Progress" labels in its centre. It
// belongs to the thread that opened it: only that thread may call run() or destroy it.
class PrivacyOverlayWindow {
public:
    virtual ~PrivacyOverlayWindow() = default;

    // Shows the window and runs its event loop: returns once the window has been destroyed,
    // on request_close() or because the window system went away (then it throws
    // std::runtime_error).
    virtual void run() = 0;

    // Asks the window's thread to destroy the window and leave run(). Safe from any thread,
    // never blocks, and may come before run() starts or after it ended (then run() returns at
    // once, or nothing happens).
    virtual void request_close() = 0;
};

// The platform's overlay service: builds privacy windows, each on the calling thread.
class PrivacyOverlay {
public:
    virtual ~PrivacyOverlay() = default;

    // Builds a window on the calling thread, which then owns it and drives it with run();
    // it appears on screen only when run() starts, so one destroyed before is never seen. `on_escape` is called on that thread, inside run(), whenever the person at the
    // computer presses Escape. Throws std::runtime_error when no window can be made (no
    // display, no window system); its message says why.
    virtual std::unique_ptr<PrivacyOverlayWindow> open_window(std::function<void()> on_escape) = 0;
};

// The overlay service of this machine's display. Never null: a missing display shows up as
// an error of open_window(), so a later attempt can succeed.
std::unique_ptr<PrivacyOverlay> make_privacy_overlay();

}  // namespace quillfen
