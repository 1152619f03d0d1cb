#include "platform/linux/privacy_overlay_x11.hpp"

#include "platform/capture_fallback_notice.hpp"
#include "platform/linux/x11_capture_exclusion.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_privacy_labels.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillfen {
namespace {

constexpr char kTitle[] = "Quillfen Privacy Screen";
// While another client holds the keyboard, the grab is retried this often, this many times.
constexpr int kGrabRetryMillis = 50;
constexpr int kGrabAttempts = 100;

// Xlib's default error handlers end the process; a failed request to the overlay's window
// (say, focusing it before it is viewable) must not take the host down with it, nor must a
// lost connection. The I/O handler only lets Xlib go on to each display's exit handler:
// ours ends the window, and other displays keep Xlib's default, which exits.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
int pass_io_error_on(Display*) { return 0; }

void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(ignore_x_error);
        XSetIOErrorHandler(pass_io_error_on);
    });
}

// Both ends close on exec; the read end never blocks so the loop can drain it.
struct WakePipe {
    int read_end = -1;
    int write_end = -1;

    WakePipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~WakePipe() {
        close(read_end);
        close(write_end);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    void drain() const {
        char buffer[64];
        while (read(read_end, buffer, sizeof buffer) > 0) {
        }
    }
};

class X11PrivacyWindow final : public PrivacyOverlayWindow {
public:
    X11PrivacyWindow(const char* display_name, std::function<void()> on_escape,
                     std::shared_ptr<CaptureFallbackNotice> capture_fallback)
        : on_escape_(std::move(on_escape)), capture_fallback_(std::move(capture_fallback)) {
        install_error_handlers();
        {
            std::lock_guard lock(x11_connect_mutex());
            display_ = XOpenDisplay(display_name);
        }
        if (!display_) {
            throw std::runtime_error(std::string("cannot open X display \"") + XDisplayName(display_name) + "\"");
        }
        // Xlib's default reaction to a lost connection is to end the process; end this window instead.
        XSetIOErrorExitHandler(display_, on_connection_lost, this);
        try {
            _build();
        } catch (...) {
            _close_display();
            throw;
        }
    }

    ~X11PrivacyWindow() override { _close_display(); }

    void run() override {
        // Shown only now, and only when still wanted: a window whose claim ended while it was
        // built never appears.
        if (!close_requested_.load()) {
            _stay_out_of_capture();
            XMapRaised(display_, window_);
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_.read_end, POLLIN, 0}};
        for (;;) {
            while (!connection_lost_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                _handle(event);
            }
            if (connection_lost_) throw std::runtime_error("lost the connection to the X display");
            if (close_requested_.load()) {
                _destroy_window();
                return;
            }
            const bool grab_pending = !keyboard_grabbed_ && grab_attempts_ < kGrabAttempts;
            if (poll(fds, 2, grab_pending ? kGrabRetryMillis : -1) < 0 && errno != EINTR) {
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            wake_.drain();
            if (grab_pending && mapped_) _grab_keyboard();
        }
    }

    void request_close() override {
        close_requested_.store(true);
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        (void)!write(wake_.write_end, "x", 1);
    }

private:
    static void on_connection_lost(Display*, void* self) { static_cast<X11PrivacyWindow*>(self)->connection_lost_ = true; }

    void _build() {
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        // The root window spans the whole virtual desktop, every monitor included.
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);

        XSetWindowAttributes attributes{};
        // Override-redirect: no window manager frames, moves or hides it.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.border_pixel = BlackPixel(display_, screen);
        attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask | VisibilityChangeMask;
        attributes.cursor = _invisible_cursor(root_);
        window_ = XCreateWindow(display_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask | CWCursor, &attributes);
        _set_title();
        exclusion_mark_ = XInternAtom(display_, kExcludeFromCaptureAtom, False);
        const long marked = 1;
        XChangeProperty(display_, window_, exclusion_mark_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&marked), 1);
        labels_.emplace(display_, screen, window_);
    }

    // The helper must go on seeing the desktop while the people here see this window. With
    // the root's subwindows redirected (automatic: the server still paints all of them on
    // screen) the windows beneath keep their pixels off screen, where the grabber reads them;
    // the selection tells it to. Both end with this window's connection.
    void _stay_out_of_capture() {
        int event_base = 0, error_base = 0, major = 0, minor = 4;
        if (!XCompositeQueryExtension(display_, &event_base, &error_base) ||
            !XCompositeQueryVersion(display_, &major, &minor) || (major == 0 && minor < 2)) {
            capture_fallback_->log_once();
            return;
        }
        XCompositeRedirectSubwindows(display_, root_, CompositeRedirectAutomatic);
        XSetSelectionOwner(display_, exclusion_mark_, window_, CurrentTime);
        // Redirected windows are never told they are obscured, so VisibilityNotify no longer
        // keeps this one on top: watch the other top-level windows come and restack instead.
        XSelectInput(display_, root_, SubstructureNotifyMask);
    }

    Cursor _invisible_cursor(Window root) {
        static const char kEmpty[1] = {0};
        const Pixmap blank = XCreateBitmapFromData(display_, root, kEmpty, 1, 1);
        XColor black{};
        const Cursor cursor = XCreatePixmapCursor(display_, blank, blank, &black, &black, 0, 0);
        XFreePixmap(display_, blank);
        return cursor;
    }

    void _set_title() {
        XStoreName(display_, window_, kTitle);
        const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8_string = XInternAtom(display_, "UTF8_STRING", False);
        XChangeProperty(display_, window_, net_wm_name, utf8_string, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kTitle), static_cast<int>(std::strlen(kTitle)));
        XClassHint class_hint{const_cast<char*>("quillfen-privacy-screen"), const_cast<char*>("Quillfen")};
        XSetClassHint(display_, window_, &class_hint);
    }

    void _handle(const XEvent& event) {
        switch (event.type) {
            case MapNotify:
                if (event.xmap.window != window_) {
                    // A window mapped later lies above this one.
                    _raise_above(event.xmap.window);
                    break;
                }
                mapped_ = true;
                _grab_keyboard();
                break;
            case ConfigureNotify:
                // Another window restacked straight above this one.
                if (event.xconfigure.window != window_ && event.xconfigure.above == window_) {
                    _raise_above(event.xconfigure.window);
                }
                break;
            case Expose:
                if (event.xexpose.count == 0) labels_->draw(width_, height_);
                break;
            case VisibilityNotify:
                // Always on top: whatever came over the screen goes back under it.
                if (event.xvisibility.state != VisibilityUnobscured) XRaiseWindow(display_, window_);
                break;
            case KeyPress: {
                XKeyEvent key = event.xkey;
                if (XLookupKeysym(&key, 0) == XK_Escape) on_escape_();
                break;
            }
            default:
                break;
        }
    }

    // Another privacy window (one closing, or another program's) may stay above this one: two
    // that each raised themselves over the other would never stop.
    void _raise_above(Window other) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* value = nullptr;
        XGetWindowProperty(display_, other, exclusion_mark_, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &remaining, &value);
        if (value) XFree(value);
        if (type == None) XRaiseWindow(display_, window_);
    }

    // Escape must reach this window whatever has the focus; without a window manager there
    // is nobody else to give it to us. Another client's grab makes this fail for a while.
    void _grab_keyboard() {
        ++grab_attempts_;
        keyboard_grabbed_ =
            XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (keyboard_grabbed_) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    }

    void _destroy_window() {
        if (window_ == None) return;
        labels_.reset();
        XDestroyWindow(display_, window_);
        window_ = None;
        // Gone from the server when run() returns, not just queued.
        XSync(display_, False);
    }

    void _close_display() {
        labels_.reset();
        std::lock_guard lock(xft_mutex());
        // Closing the connection also destroys the window and the cursor and ungrabs the keyboard.
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    std::function<void()> on_escape_;
    std::shared_ptr<CaptureFallbackNotice> capture_fallback_;
    Display* display_ = nullptr;
    Window root_ = None;
    Window window_ = None;
    Atom exclusion_mark_ = None;
    int width_ = 0;
    int height_ = 0;
    std::optional<X11PrivacyLabels> labels_;
    bool mapped_ = false;
    bool keyboard_grabbed_ = false;
    int grab_attempts_ = 0;
    bool connection_lost_ = false;
    WakePipe wake_;
    std::atomic<bool> close_requested_{false};
};

class X11PrivacyOverlay final : public PrivacyOverlay {
public:
    explicit X11PrivacyOverlay(const char* display_name) {
        if (display_name) display_name_ = display_name;
    }

    std::unique_ptr<PrivacyOverlayWindow> open_window(std::function<void()> on_escape) override {
        return std::make_unique<X11PrivacyWindow>(display_name_ ? display_name_->c_str() : nullptr,
                                                  std::move(on_escape), capture_fallback_);
    }

private:
    std::optional<std::string> display_name_;
    // Shared with the windows, which may outlive the service on their threads.
    std::shared_ptr<CaptureFallbackNotice> capture_fallback_ = std::make_shared<CaptureFallbackNotice>();
};

}  // namespace

std::unique_ptr<PrivacyOverlay> open_privacy_overlay_x11(const char* display_name) {
    return std::make_unique<X11PrivacyOverlay>(display_name);
}

}  // namespace quillfen
