#include "core/protocol/packet.hpp"

#include <limits>

namespace quillfen {
namespace {

constexpr std::size_t kLengthPrefix = 4;

std::uint32_t read_big_endian_u32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint64_t read_binary_len(const Json& header) {
    const auto it = header.find("binary_len");
    if (it == header.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return 0;  // negative: nothing to read
    if (it->is_number_float()) {
        const double value = it->get<double>();
        return value > 0 ? static_cast<std::uint64_t>(std::min(value, 1e18)) : 0;
    }
    throw PacketError("binary_len is not a number: " + it->dump());
}

}  // namespace

Bytes serialize_packet(std::string_view type, const Json& data, std::span<const std::uint8_t> payload) {
    Json header = Json::object();
    header["type"] = type;
    header["data"] = data.is_null() ? Json::object() : data;
    header["has_binary"] = !payload.empty();
    header["binary_len"] = payload.size();
    const std::string text = to_spaced_json(header);
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw PacketError("packet header too large");
    }

    Bytes out;
    out.reserve(kLengthPrefix + text.size() + payload.size());
    const auto n = static_cast<std::uint32_t>(text.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes serialize_packet(MessageType type, const Json& data, std::span<const std::uint8_t> payload) {
    return serialize_packet(wire_string(type), data, payload);
}

std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> message) {
    if (message.size() < kLengthPrefix) return std::nullopt;
    const std::uint64_t header_len = read_big_endian_u32(message);
    if (message.size() - kLengthPrefix < header_len) return std::nullopt;

    const auto header_bytes = message.subspan(kLengthPrefix, header_len);
    Json header;
    try {
        header = Json::parse(header_bytes.begin(), header_bytes.end());
    } catch (const Json::exception& e) {  // parse errors and out-of-range numbers
        throw PacketError(std::string("packet header is not valid UTF-8 JSON: ") + e.what());
    }
    if (!header.is_object()) {
        throw PacketError(std::string("packet header is not a JSON object but ") + header.type_name());
    }

    PacketHeader result;
    const Json type = member_or(header, "type", "");
    result.type = is_on(type) ? as_text(type) : std::string();
    result.data = member_or(header, "data", Json::object());
    result.payload_offset = kLengthPrefix + header_len;

    const std::uint64_t announced = read_binary_len(header);
    const std::size_t available = message.size() - result.payload_offset;
    result.payload_size = (announced > 0 && announced <= available) ? static_cast<std::size_t>(announced) : 0;
    return result;
}

Packet deserialize_packet(std::span<const std::uint8_t> message) {
    auto header = parse_packet_header(message);
    if (!header || header->type.empty()) return {};
    Packet packet;
    packet.type = std::move(header->type);
    packet.data = std::move(header->data);
    const auto payload = message.subspan(header->payload_offset, header->payload_size);
    packet.payload.assign(payload.begin(), payload.end());
    return packet;
}

}  // namespace quillfen
