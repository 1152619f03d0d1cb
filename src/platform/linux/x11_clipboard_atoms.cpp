/*
 * Supplies what an X clipboard connection needs before it can transfer text: the atoms, a window
 * for its requests, and the conversions between UTF-8 and X's Latin-1 STRING. Atoms and window are
 * made on the caller's connection, while the conversions hold no state. Neither conversion fails:
 * what Latin-1 cannot express turns into a question mark, and every Latin-1 byte has a UTF-8 form.
 */
#include "platform/linux/x11_clipboard_atoms.hpp"

#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_reply.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace quillfen {

std::optional<ClipboardAtoms> intern_clipboard_atoms(xcb_connection_t* connection) {
    static constexpr std::array<const char*, 7> kNames = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING",
                                                          "TEXT",      "INCR",    "QUILLFEN_CLIPBOARD"};
    // All requests go out before the first reply is awaited, so seven names cost about one round
    // trip instead of seven.
    std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kNames[i])), kNames[i]);
    }
    std::array<xcb_atom_t, kNames.size()> atoms{};
    bool complete = true;
    // The loop runs on after a failure so that each cookie's reply is still collected and does not
    // stay behind in the connection.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const auto reply = own_reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        if (reply) atoms[i] = reply->atom;
        complete = complete && reply;
    }
    if (!complete) return std::nullopt;
    // Positional: the order of kNames must match the member order of ClipboardAtoms.
    return ClipboardAtoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
}

xcb_window_t create_clipboard_window(xcb_connection_t* connection, int screen_number) {
    const xcb_screen_t* screen = screen_of(connection, screen_number);
    if (!screen) return XCB_WINDOW_NONE;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
}

std::string utf8_to_latin1(std::string_view utf8) {
    std::string latin1;
    latin1.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            latin1 += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A stray continuation byte (80 to BF) counts as a sequence of one and yields its own '?';
        // the three bytes of U+20AC, E2 82 AC, yield a single one.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Two-byte sequences starting C2 or C3 are exactly U+0080 to U+00FF.
        if (length == 2 && lead <= 0xC3 && lead >= 0xC2 && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            latin1 += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
            continue;
        }
        latin1 += '?';
        // Skip the sequence's continuation bytes, but never past a byte that starts something new.
        ++i;
        for (std::size_t k = 1; k < length && i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80; ++k) {
            ++i;
        }
    }
    return latin1;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
            // continuation.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

}  // namespace quillfen
