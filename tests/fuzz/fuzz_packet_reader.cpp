// Feeds arbitrary messages to the packet readers: they may only return a packet or raise
// PacketError, the tree-free outline must agree with the full reader, and whatever the
// reader returns must survive a write and a second read.
#include "core/protocol/packet.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillfen;
    const std::span<const std::uint8_t> message(data, size);
    std::optional<PacketOutline> outline;
    bool outline_failed = false;
    try {
        outline = outline_packet(message);
    } catch (const PacketError&) {
        outline_failed = true;
    }
    try {
        const auto header = parse_packet_header(message);
        if (outline_failed || header.has_value() != outline.has_value()) std::abort();
        if (header && (header->type.empty() == outline->is_packet || header->kind != outline->kind ||
                       header->payload_size != outline->payload_size)) {
            std::abort();
        }
        const Packet packet = deserialize_packet(message);
        if (packet.empty()) return 0;
        const Packet again = deserialize_packet(serialize_packet(packet.type, packet.data, packet.payload));
        if (again.type != packet.type || again.payload != packet.payload) std::abort();
    } catch (const PacketError&) {
        if (!outline_failed) std::abort();
    }
    return 0;
}
