/*
 * Writes packets to bytes and reads them back in three depths: an outline, a decoded header, or a
 * full packet with its own copy of the payload. The readers first locate the header text by its
 * length prefix, then have scan_header check it. Only the header and full readers go on to build a
 * JSON tree. A message too short for its header yields no result, while a malformed header throws
 * PacketError.
 */
#include "core/protocol/packet.hpp"

#include "core/protocol/header_outline.hpp"

#include <algorithm>
#include <limits>

namespace quillfen {
namespace {

constexpr std::size_t kLengthPrefix = 4;

// Needs at least four bytes. Each is widened before shifting, because a promoted int could
// overflow at << 24. The bytes 0, 0, 1, 2 give 258.
std::uint32_t read_big_endian_u32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

struct HeaderSpan {
    std::span<const std::uint8_t> text;
    std::size_t payload_offset = 0;
};

// Where the header text lies; nullopt when the message is too short to hold it.
std::optional<HeaderSpan> locate_header(std::span<const std::uint8_t> message) {
    if (message.size() < kLengthPrefix) return std::nullopt;
    const std::uint64_t header_len = read_big_endian_u32(message);
    // Subtracting is fine only after the size check above. In a 10-byte message, a prefix of 6
    // puts the header in bytes 4 to 9 and the payload offset at 10; a prefix of 7 gives nullopt.
    if (message.size() - kLengthPrefix < header_len) return std::nullopt;
    return HeaderSpan{message.subspan(kLengthPrefix, header_len), kLengthPrefix + header_len};
}

// An announced length beyond the available bytes gives 0 rather than a shortened payload: with 5
// bytes left, 5 gives 5 and 6 gives 0. Bytes past the announced length are left out. The
// comparison happens in 64 bits, before the value is narrowed.
std::size_t payload_size(std::span<const std::uint8_t> message, std::size_t offset, std::uint64_t announced) {
    const std::size_t available = message.size() - offset;
    return (announced > 0 && announced <= available) ? static_cast<std::size_t>(announced) : 0;
}

}  // namespace

namespace {

// payload_size goes into the header text, while reserve only sets aside room for bytes the caller
// appends to the result.
Bytes packet_header_bytes(std::string_view type, const Json& data, std::size_t payload_size, std::size_t reserve) {
    Json header = Json::object();
    header["type"] = type;
    header["data"] = data.is_null() ? Json::object() : data;
    header["has_binary"] = payload_size != 0;
    header["binary_len"] = payload_size;
    const std::string text = to_spaced_json(header);
    // The prefix has 32 bits, so a longer text could not be described by it.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw PacketError("packet header too large");
    }

    Bytes out;
    out.reserve(kLengthPrefix + text.size() + reserve);
    const auto n = static_cast<std::uint32_t>(text.size());
    // Each cast keeps the low eight bits; a length of 300 is written as 0, 0, 1, 44.
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace

Bytes serialize_packet(std::string_view type, const Json& data, std::span<const std::uint8_t> payload) {
    Bytes out = packet_header_bytes(type, data, payload.size(), payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The caller must append exactly payload_size bytes, since the header already announces them.
Bytes serialize_packet_header(MessageType type, const Json& data, std::size_t payload_size) {
    return packet_header_bytes(wire_string(type), data, payload_size, 0);
}

Bytes serialize_packet(MessageType type, const Json& data, std::span<const std::uint8_t> payload) {
    return serialize_packet(wire_string(type), data, payload);
}

std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> message) {
    const auto header_span = locate_header(message);
    if (!header_span) return std::nullopt;
    // The scan enforces the bounds first, so the tree below is never deep or huge.
    const detail::HeaderMembers members = detail::scan_header(header_span->text);
    Json header;
    try {
        header = Json::parse(header_span->text.begin(), header_span->text.end());
    } catch (const Json::exception& e) {
        throw PacketError(std::string("packet header is not valid UTF-8 JSON: ") + e.what());
    }

    PacketHeader result;
    const Json type = member_or(header, "type", "");
    result.type = is_on(type) ? as_text(type) : std::string();
    // An unknown type keeps its text and leaves kind unset, so callers can still tell it from a
    // missing one.
    result.kind = message_type_from_wire(result.type);
    result.data = member_or(header, "data", Json::object());
    result.payload_offset = header_span->payload_offset;
    // Uses the scan's length, as outline_packet does, so both readers place the payload alike.
    result.payload_size = payload_size(message, result.payload_offset, members.binary_len);
    return result;
}

std::optional<PacketOutline> outline_packet(std::span<const std::uint8_t> message) {
    const auto header_span = locate_header(message);
    if (!header_span) return std::nullopt;
    const detail::HeaderMembers members = detail::scan_header(header_span->text);
    PacketOutline result;
    if (members.type_is_container) {
        // The scan leaves type null for a container, so whether it held anything decides instead;
        // kind stays unset.
        result.is_packet = !members.type_container_empty;
    } else {
        result.is_packet = is_on(members.type);
        if (members.type.is_string()) result.kind = message_type_from_wire(members.type.get_ref<const std::string&>());
    }
    result.payload_offset = header_span->payload_offset;
    result.payload_size = payload_size(message, result.payload_offset, members.binary_len);
    return result;
}

Packet deserialize_packet(std::span<const std::uint8_t> message) {
    auto header = parse_packet_header(message);
    if (!header || header->type.empty()) return {};
    Packet packet;
    packet.type = std::move(header->type);
    packet.data = std::move(header->data);
    // Stays within the message because payload_size never exceeds what follows the offset.
    const auto payload = message.subspan(header->payload_offset, header->payload_size);
    packet.payload.assign(payload.begin(), payload.end());
    return packet;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. Three
// two-byte characters make six bytes but count as 3, so the result is false.
bool text_message_is_malformed(std::span<const std::uint8_t> text) {
    const auto characters =
        std::count_if(text.begin(), text.end(), [](std::uint8_t byte) { return (byte & 0xC0) != 0x80; });
    return characters >= 4;
}

}  // namespace quillfen
