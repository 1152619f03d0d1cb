#pragma once

#include "platform/linux/x11_clipboard_atoms.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_event_wait.hpp"

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillfen {

// Owns the CLIPBOARD selection for this process: a thread with its own X connection and window
// that hands the offered text to every program asking for it (UTF8_STRING, TEXT, STRING, and
// the TARGETS and TIMESTAMP every owner answers) until another program takes the selection.
// The whole text goes out in one property, so a text larger than one request can carry is
// refused by offer() instead of being served piecewise (INCR). offer() may be called from any
// thread.
class X11SelectionOwner {
public:
    // nullptr when the display cannot be reached.
    static std::unique_ptr<X11SelectionOwner> start(const char* display_name);
    // Stops the thread; the selection, if still ours, goes with the window.
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    // Takes the selection with `text`; false when the text is too large, the server refused
    // the ownership or did not answer in time, or the thread has ended.
    bool offer(std::string text);

    // False once the thread has ended (the connection broke).
    bool running() const;
    // The window that owns the selection for us: programs see it as the owner.
    xcb_window_t window() const { return window_; }

private:
    X11SelectionOwner(XcbConnection connection, xcb_window_t window, const ClipboardAtoms& atoms);

    void run();
    void take_offer();
    void on_timestamp(xcb_timestamp_t time);
    void on_request(const xcb_selection_request_event_t& request);
    bool serve(const xcb_selection_request_event_t& request, xcb_atom_t property);
    void put_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                      std::size_t length, const void* data);
    void answer_offer(bool owned);

    XcbConnection connection_;
    const xcb_window_t window_;
    const ClipboardAtoms atoms_;
    // The largest text one ChangeProperty request can carry.
    const std::size_t max_text_bytes_;
    WakeSignal wake_;

    // Between offer() and the thread.
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<std::string> pending_text_;
    std::uint64_t offers_made_ = 0;
    std::uint64_t offers_answered_ = 0;
    bool last_offer_owned_ = false;
    bool stopping_ = false;
    bool ended_ = false;

    // The thread's own.
    std::optional<std::string> awaiting_timestamp_;  // the text being taken over
    std::uint64_t awaiting_offer_ = 0;
    std::string text_;
    bool owns_ = false;
    xcb_timestamp_t owned_since_ = XCB_CURRENT_TIME;

    std::thread thread_;
};

}  // namespace quillfen
