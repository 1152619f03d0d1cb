#pragma once

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include <mutex>

namespace quillfen {

// Xft keeps a process-wide list of displays without a lock of its own, and XCloseDisplay
// updates it. Windows on several threads (an old one closing while a new one opens) make
// every Xft call, and every XCloseDisplay of a display that used Xft, under this mutex.
std::mutex& xft_mutex();

// The two labels of the privacy window, drawn with Xft in its centre: "🔒 Remote Support in
// Progress" (24 pt bold, white) and, 10 pixels below, two centred slate-grey lines (14 pt).
// Segoe UI when installed, else the system's sans-serif; the padlock comes from whichever
// font has it, and is left out when none does. Used only on the window's thread.
class X11PrivacyLabels {
public:
    // Throws std::runtime_error when no font or colour can be had.
    X11PrivacyLabels(Display* display, int screen, Drawable window);
    ~X11PrivacyLabels();
    X11PrivacyLabels(const X11PrivacyLabels&) = delete;
    X11PrivacyLabels& operator=(const X11PrivacyLabels&) = delete;

    // Draws the labels centred in a window of that size.
    void draw(int width, int height);

private:
    void _release();

    Display* display_;
    Visual* visual_;
    Colormap colormap_;
    XftDraw* draw_ = nullptr;
    XftFont* title_font_ = nullptr;
    // Null when the title font has the padlock itself, or when no font has it.
    XftFont* padlock_font_ = nullptr;
    bool has_padlock_ = false;
    XftFont* body_font_ = nullptr;
    XftColor white_{};
    XftColor slate_{};
    bool white_allocated_ = false;
    bool slate_allocated_ = false;
};

}  // namespace quillfen
