#pragma once

#include "base/json.hpp"
#include "core/protocol/message_type.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

using Bytes = std::vector<std::uint8_t>;

// A decoded packet. An empty type means "no packet": receivers skip it without a reply.
struct Packet {
    std::string type;
    Json data = Json::object();
    Bytes payload;

    bool empty() const { return type.empty(); }
};

// A header that is not UTF-8 JSON, not an object, or whose "binary_len" is not a number.
class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds on a header from the network. No packet of this protocol nests more than a few
// levels or carries more than a few hundred values; beyond these a header is malformed, so a
// hostile one can neither exhaust the stack of whoever copies or writes it nor balloon into
// a parse tree many times its size. The header object itself is the first level.
inline constexpr std::size_t MAX_HEADER_DEPTH = 64;
inline constexpr std::size_t MAX_HEADER_VALUES = 100'000;

// The decoded header of a packet, without touching its payload.
struct PacketHeader {
    std::string type;                 // empty when the type is missing or off
    std::optional<MessageType> kind;  // set when the type is one of the protocol's
    Json data;                        // "data" whatever its JSON kind; {} when missing
    std::size_t payload_offset = 0;
    std::size_t payload_size = 0;  // 0 when absent, or when the message holds fewer bytes than announced
};

// What a forwarder needs of a packet, read without building a tree: whether it is a packet at
// all, its kind, and where its payload lies. Validates exactly as parse_packet_header does.
struct PacketOutline {
    bool is_packet = false;  // the type is present and on
    std::optional<MessageType> kind;
    std::size_t payload_offset = 0;
    std::size_t payload_size = 0;
};

// 4-byte big-endian header length, the header as ASCII JSON, then the payload.
Bytes serialize_packet(std::string_view type, const Json& data = Json::object(),
                       std::span<const std::uint8_t> payload = {});
Bytes serialize_packet(MessageType type, const Json& data = Json::object(),
                       std::span<const std::uint8_t> payload = {});

// What serialize_packet puts before the payload of a packet whose payload has `payload_size`
// bytes: for writers that place the payload themselves (a sealed packet encrypts it in place).
Bytes serialize_packet_header(MessageType type, const Json& data, std::size_t payload_size);

// nullopt when the message is too short to hold its header; throws PacketError on a malformed one.
std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> message);
std::optional<PacketOutline> outline_packet(std::span<const std::uint8_t> message);

// The full reader: no packet (empty()) for short messages or an off type; throws PacketError.
Packet deserialize_packet(std::span<const std::uint8_t> message);

// Packets travel in binary messages only. A text message of four characters or more could
// have held one and is malformed; a shorter one is skipped like any message too short for a
// packet.
bool text_message_is_malformed(std::span<const std::uint8_t> text);

}  // namespace quillfen
