// Feeds arbitrary messages to the packet reader: it may only return a packet or raise
// PacketError, and whatever it returns must survive a write and a second read.
#include "core/protocol/packet.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillfen;
    try {
        const Packet packet = deserialize_packet({data, size});
        if (packet.empty()) return 0;
        const Packet again = deserialize_packet(serialize_packet(packet.type, packet.data, packet.payload));
        if (again.type != packet.type || again.payload != packet.payload) std::abort();
    } catch (const PacketError&) {
    }
    return 0;
}
