/*
 * Translates between message types and their wire strings through one table indexed by the enum's
 * value.
 */
#include "core/protocol/message_type.hpp"

#include <array>

namespace quillfen {
namespace {

// Must follow the enum's order: PING has value 29, so "ping" sits at index 29. Too few strings
// still compile and leave empty entries at the end. The size comes from SEALED, which therefore
// has to stay the last member.
constexpr std::array<std::string_view, kMessageTypeCount> kWireStrings = {
    "register_host",
    "register_host_ack",
    "connect_partner",
    "connect_partner_ack",
    "partner_connected",
    "partner_disconnected",
    "auth_request",
    "auth_response",
    "screen_config",
    "screen_frame",
    "quality_change",
    "mouse_move",
    "mouse_down",
    "mouse_up",
    "mouse_dblclick",
    "mouse_wheel",
    "key_down",
    "key_up",
    "key_shortcut",
    "system_action",
    "toggle_privacy_screen",
    "chat_message",
    "file_list_req",
    "file_list_res",
    "file_download_req",
    "file_chunk",
    "file_upload_req",
    "file_transfer_ack",
    "clipboard_sync",
    "ping",
    "pong",
    "metrics",
    "switch_monitor",
    "register_challenge",
    "viewer_features",
    "privacy_screen_state",
    "screen_update",
    "screen_ack",
    "secure_connect",
    "secure_handshake",
    "secure_verdict",
    "sealed",
};

}  // namespace

// The index is unchecked, so type must be a declared member.
std::string_view wire_string(MessageType type) { return kWireStrings[static_cast<std::size_t>(type)]; }

// Compares exactly, including case, and returns nothing for an unknown string.
std::optional<MessageType> message_type_from_wire(std::string_view wire) {
    for (std::size_t i = 0; i < kWireStrings.size(); ++i) {
        if (kWireStrings[i] == wire) return static_cast<MessageType>(i);
    }
    return std::nullopt;
}

}  // namespace quillfen
