#pragma once

#include "core/json.hpp"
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

// The decoded header of a packet, without touching its payload.
struct PacketHeader {
    std::string type;        // empty when the type is missing or off
    Json data;               // "data" whatever its JSON kind; {} when missing
    std::size_t payload_offset = 0;
    std::size_t payload_size = 0;  // 0 when absent, or when the message holds fewer bytes than announced
};

// 4-byte big-endian header length, the header as ASCII JSON, then the payload.
Bytes serialize_packet(std::string_view type, const Json& data = Json::object(),
                       std::span<const std::uint8_t> payload = {});
Bytes serialize_packet(MessageType type, const Json& data = Json::object(),
                       std::span<const std::uint8_t> payload = {});

// nullopt when the message is too short to hold its header; throws PacketError on a malformed one.
std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> message);

// The full reader: no packet (empty()) for short messages or an off type; throws PacketError.
Packet deserialize_packet(std::span<const std::uint8_t> message);

}  // namespace quillfen
