#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen {

// The atoms that clipboard transfers name (the predefined STRING, ATOM and INTEGER come from xcb).
struct ClipboardAtoms {
    xcb_atom_t clipboard;
    xcb_atom_t targets;
    xcb_atom_t timestamp;
    xcb_atom_t utf8_string;
    xcb_atom_t text;
    xcb_atom_t incr;
    // Our own property on our own windows: where a requested text is delivered, and the
    // property touched to learn the server's time.
    xcb_atom_t transfer;
};

// nullopt when the server does not answer.
std::optional<ClipboardAtoms> intern_clipboard_atoms(xcb_connection_t* connection);

// An InputOnly window of the screen `screen_number` that reports changes of its properties,
// for a clipboard connection's own requests; XCB_WINDOW_NONE when there is no such screen.
xcb_window_t create_clipboard_window(xcb_connection_t* connection, int screen_number);

// X's STRING is ISO Latin-1: characters beyond it become '?', broken UTF-8 bytes too.
std::string utf8_to_latin1(std::string_view utf8);
std::string latin1_to_utf8(std::string_view latin1);

// True when X timestamp `a` is the same as or later than `b` (the clock wraps every 49 days).
inline bool x11_time_not_before(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace quillfen
