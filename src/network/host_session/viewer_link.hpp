#pragma once

#include "core/e2e/packet_sealer.hpp"
#include "core/protocol/packet.hpp"
#include "network/websocket/websocket_channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillfen {

// The host's one way to the paired viewer, over its connection to the relay: every packet
// bound for the viewer is sent through send(), and every packet that arrives is sorted by
// receive(). It is the only place that knows whether the viewer's session is sealed.
//
//   plain   today's sessions: packets go and come as they are.
//   sealed  after the key exchange: each packet to the viewer goes as SEALED {} whose payload is
//           the inner packet sealed (in send order, which is the order the connection writes);
//           each one from the viewer must be SEALED, is opened in arrival order and handed on
//           as the inner packet. A plain packet from the viewer, a payload that does not open, an
//           inner packet that is itself SEALED or a relay's type: the session is broken.
//   closed  no viewer is served: packets for the viewer are dropped, and so is whatever the
//           viewer sends.
//
// Packets the relay writes (REGISTER_HOST_ACK, REGISTER_CHALLENGE, PARTNER_CONNECTED,
// PARTNER_DISCONNECTED, SECURE_HANDSHAKE) are accepted plain in every mode; what the host sends
// the relay itself (REGISTER_HOST, SECURE_HANDSHAKE, SECURE_VERDICT) goes plain through
// send_to_relay(). Engine thread only.
class ViewerLink {
public:
    enum class Mode { plain, sealed, closed };

    // What an arriving message is.
    enum class Arrival {
        relay,   // a packet the relay wrote: `header` and `payload` hold it
        viewer,  // a packet of the viewer's, opened if it came sealed: `header` and `payload`
        ignored, // nothing to act on (no packet, or the viewer is not served)
        broken,  // the sealed session cannot go on: end it
    };
    struct Received {
        Arrival arrival = Arrival::ignored;
        PacketHeader header;
        std::span<const std::uint8_t> payload;  // into the message, or into `opened`
        Bytes opened;                           // the inner packet of a sealed one
    };

    ViewerLink(std::shared_ptr<WebSocketChannel> connection, Mode mode);

    // Sends a packet to the viewer as the mode asks: plain, sealed, or not at all. `on_size`, when
    // given, is told the message's size on the wire before it is queued. True when queued or
    // dropped on purpose (closed); false when the connection has closed.
    boost::asio::awaitable<bool> send(MessageType type, const Json& data,
                                      std::span<const std::uint8_t> payload = {},
                                      const std::function<void(std::size_t)>& on_size = {});
    // A packet for the relay itself, always plain.
    boost::asio::awaitable<bool> send_to_relay(MessageType type, const Json& data,
                                               std::span<const std::uint8_t> payload = {});

    // Sorts an arriving binary message. Throws PacketError on a plain packet whose header is
    // malformed (as the dispatch always did); a malformed inner packet only breaks the session.
    Received receive(std::span<const std::uint8_t> message);

    void use_plain();
    void use_sealed(e2e::PacketSealer sealer, e2e::PacketOpener opener);
    void close();
    Mode mode() const { return mode_; }
    bool sealed() const { return mode_ == Mode::sealed; }

    // The relay connection, for what is neither the viewer's nor the relay's packets (closing).
    const std::shared_ptr<WebSocketChannel>& connection() const { return connection_; }

    // Whether the relay writes packets of this type to the host, so they come plain.
    static bool written_by_relay(MessageType type);
    // Whether the type belongs to the relay's protocol, never to a viewer's session.
    static bool relay_type(MessageType type);

private:
    Received open_sealed(std::span<const std::uint8_t> message, const PacketHeader& header);

    std::shared_ptr<WebSocketChannel> connection_;
    Mode mode_;
    std::optional<e2e::PacketSealer> sealer_;
    std::optional<e2e::PacketOpener> opener_;
};

// A sealed packet as one WebSocket message: SEALED {} and, as its payload, the packet (type,
// data, payload) sealed by `sealer` straight into the message, so the payload is read once.
WebSocketMessage sealed_packet_message(e2e::PacketSealer& sealer, MessageType type, const Json& data,
                                       std::span<const std::uint8_t> payload);

}  // namespace quillfen
