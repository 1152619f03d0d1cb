#pragma once

#include <xcb/xcb.h>

#include <memory>

namespace quillfen {

// An xcb connection that is closed with its owner.
struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// The screen numbered `number` of the connection's display, or nullptr.
inline const xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem; xcb_screen_next(&it), --number) {
        if (number == 0) return it.data;
    }
    return nullptr;
}

}  // namespace quillfen
