#pragma once

#include <optional>
#include <string_view>

namespace quillfen {

// The message types of the wire protocol. Each compares equal to its wire string.
enum class MessageType {
    REGISTER_HOST,
    REGISTER_HOST_ACK,
    CONNECT_PARTNER,
    CONNECT_PARTNER_ACK,
    PARTNER_CONNECTED,
    PARTNER_DISCONNECTED,
    AUTH_REQUEST,
    AUTH_RESPONSE,
    SCREEN_CONFIG,
    SCREEN_FRAME,
    QUALITY_CHANGE,
    MOUSE_MOVE,
    MOUSE_DOWN,
    MOUSE_UP,
    MOUSE_DBLCLICK,
    MOUSE_WHEEL,
    KEY_DOWN,
    KEY_UP,
    KEY_SHORTCUT,
    SYSTEM_ACTION,
    TOGGLE_PRIVACY_SCREEN,
    CHAT_MESSAGE,
    FILE_LIST_REQ,
    FILE_LIST_RES,
    FILE_DOWNLOAD_REQ,
    FILE_CHUNK,
    FILE_UPLOAD_REQ,
    FILE_TRANSFER_ACK,
    CLIPBOARD_SYNC,
    PING,
    PONG,
    METRICS,
    SWITCH_MONITOR,      // viewer -> host: capture another monitor
    REGISTER_CHALLENGE,  // relay -> host: prove the key named in a registration
    VIEWER_FEATURES,     // viewer -> host, after pairing: the extensions the viewer handles
    PRIVACY_SCREEN_STATE,  // host -> a viewer that handles it: the privacy screen is on or off
    SCREEN_UPDATE,         // host -> a viewer that handles it: the changed regions of the screen
    SCREEN_ACK,            // viewer -> host: region updates drawn, up to a sequence number
    SECURE_CONNECT,        // viewer -> relay: pair with a Partner ID through the key exchange, no password sent
    SECURE_HANDSHAKE,      // relay <-> host and relay <-> pending viewer: one step of the key exchange
    SECURE_VERDICT,        // host -> relay: whether a pending viewer's proof held
    SEALED,                // host <-> viewer after the exchange: another packet, encrypted and authenticated
};

inline constexpr std::size_t kMessageTypeCount = static_cast<std::size_t>(MessageType::SEALED) + 1;

std::string_view wire_string(MessageType type);

// The member whose wire string is `wire`, if any.
std::optional<MessageType> message_type_from_wire(std::string_view wire);

inline bool operator==(MessageType type, std::string_view wire) { return wire_string(type) == wire; }

}  // namespace quillfen
