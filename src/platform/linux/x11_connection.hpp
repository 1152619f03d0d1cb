#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>

namespace quillfen {

// An xcb connection that is closed with its owner.
struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Held while any X connection is opened, xcb or Xlib: the services open theirs on threads of
// their own, and libXau finds the authority file through a static buffer that concurrent
// connects would share.
inline std::mutex& x11_connect_mutex() {
    static std::mutex connecting;
    return connecting;
}

// xcb_connect under that lock. The result may hold a connection in error, as xcb_connect's does.
inline XcbConnection connect_xcb(const char* display_name, int* screen_number) {
    std::lock_guard lock(x11_connect_mutex());
    return XcbConnection(xcb_connect(display_name, screen_number));
}

// The screen numbered `number` of the connection's display, or nullptr.
inline const xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem; xcb_screen_next(&it), --number) {
        if (number == 0) return it.data;
    }
    return nullptr;
}

}  // namespace quillfen
