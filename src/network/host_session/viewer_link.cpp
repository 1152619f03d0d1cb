/*
 * Builds the host's outgoing packets and sorts the arriving ones by a mode, with a sealer and an
 * opener held for the sealed one. An outgoing packet becomes a single message, sealed in place if
 * the mode asks, and shares one connection with the host's own packets for the relay. An arriving
 * message is parsed, checked for the types the relay writes, and only then judged by the mode; a
 * sealed one is opened and its inner header parsed in turn.
 */
#include "network/host_session/viewer_link.hpp"

#include "network/host_session/relay_connection.hpp"

#include <cstring>

namespace quillfen {

namespace asio = boost::asio;

WebSocketMessage sealed_packet_message(e2e::PacketSealer& sealer, MessageType type, const Json& data,
                                       std::span<const std::uint8_t> payload) {
    const Bytes inner_header = serialize_packet_header(type, data, payload.size());
    // The outer header states the sealed size, so it must be known before anything is sealed: an
    // inner header of 40 bytes and a payload of 1000 give 1040 plus the tag.
    const std::size_t sealed_size = inner_header.size() + payload.size() + e2e::SEAL_TAG_BYTES;
    const Bytes outer_header = serialize_packet_header(MessageType::SEALED, Json::object(), sealed_size);
    WebSocketMessage message;
    const auto space = message.prepare(outer_header.size() + sealed_size);
    auto* out = static_cast<std::uint8_t*>(space.data());
    std::memcpy(out, outer_header.data(), outer_header.size());
    const e2e::ByteView parts[] = {inner_header, payload};
    sealer.seal_into(parts, {out + outer_header.size(), sealed_size});
    message.commit(outer_header.size() + sealed_size);
    return message;
}

// Start in plain or closed: the sealed mode needs the keys that only use_sealed() brings, and
// send() dereferences the sealer without a check.
ViewerLink::ViewerLink(std::shared_ptr<WebSocketChannel> connection, Mode mode)
    : connection_(std::move(connection)), mode_(mode) {}

// receive() asks this before it looks at the mode, so a type listed here is accepted unsealed even
// in a sealed session.
bool ViewerLink::written_by_relay(MessageType type) {
    switch (type) {
        case MessageType::REGISTER_HOST_ACK:
        case MessageType::REGISTER_CHALLENGE:
        case MessageType::PARTNER_CONNECTED:
        case MessageType::PARTNER_DISCONNECTED:
        case MessageType::SECURE_HANDSHAKE:
            return true;
        default:
            return false;
    }
}

// Includes each type of written_by_relay(). open_sealed() uses it to refuse such types inside a
// seal, where they would otherwise be handed on as the viewer's.
bool ViewerLink::relay_type(MessageType type) {
    switch (type) {
        case MessageType::REGISTER_HOST:
        case MessageType::REGISTER_HOST_ACK:
        case MessageType::REGISTER_CHALLENGE:
        case MessageType::CONNECT_PARTNER:
        case MessageType::CONNECT_PARTNER_ACK:
        case MessageType::PARTNER_CONNECTED:
        case MessageType::PARTNER_DISCONNECTED:
        case MessageType::SECURE_CONNECT:
        case MessageType::SECURE_HANDSHAKE:
        case MessageType::SECURE_VERDICT:
        case MessageType::SEALED:
            return true;
        default:
            return false;
    }
}

// Sealing and queueing happen in one step, with no wait between them: the connection writes
// packets in the order they were queued, which is then the order of their numbers.
asio::awaitable<bool> ViewerLink::send(MessageType type, const Json& data, std::span<const std::uint8_t> payload,
                                       const std::function<void(std::size_t)>& on_size) {
    if (mode_ == Mode::closed) co_return true;
    // `data` and `payload` are read here, before the first suspension; the caller must keep them
    // alive until the coroutine has started and come this far.
    WebSocketMessage message =
        mode_ == Mode::sealed ? sealed_packet_message(*sealer_, type, data, payload) : packet_message(type, data, payload);
    if (on_size) on_size(message.size());
    co_return co_await connection_->send(std::move(message));
}

asio::awaitable<bool> ViewerLink::send_to_relay(MessageType type, const Json& data,
                                                std::span<const std::uint8_t> payload) {
    co_return co_await connection_->send(packet_message(type, data, payload));
}

ViewerLink::Received ViewerLink::receive(std::span<const std::uint8_t> message) {
    Received received;
    std::optional<PacketHeader> header;
    try {
        header = parse_packet_header(message);
    } catch (const PacketError&) {
        // Nothing plain but the relay's packets may come in a sealed session.
        if (mode_ != Mode::sealed) throw;
        received.arrival = Arrival::broken;
        return received;
    }
    const bool is_packet = header && !header->type.empty();
    if (is_packet && header->kind && written_by_relay(*header->kind)) {
        received.arrival = Arrival::relay;
        // A view, not a copy: the caller must keep the message's buffer until it is done with the
        // result.
        received.payload = message.subspan(header->payload_offset, header->payload_size);
        received.header = std::move(*header);
        return received;
    }
    switch (mode_) {
        case Mode::closed:
            return received;
        case Mode::plain:
            // A sealed packet outside a sealed session has no keys to open it: dropped.
            if (!is_packet || header->kind == MessageType::SEALED) return received;
            received.arrival = Arrival::viewer;
            received.payload = message.subspan(header->payload_offset, header->payload_size);
            received.header = std::move(*header);
            return received;
        case Mode::sealed:
            // A type this host does not know has no `kind`, so it also counts as broken here,
            // while the plain mode hands it on as the viewer's.
            if (!is_packet || header->kind != MessageType::SEALED) {
                received.arrival = Arrival::broken;
                return received;
            }
            return open_sealed(message, *header);
    }
    return received;
}

ViewerLink::Received ViewerLink::open_sealed(std::span<const std::uint8_t> message, const PacketHeader& header) {
    Received received;
    // Set first, so that each early return below reports a broken session.
    received.arrival = Arrival::broken;
    // The sealed bytes are exactly the rest of the message: a cut or a tail added is refused.
    if (header.payload_size == 0 || header.payload_offset + header.payload_size != message.size()) {
        // The mode stays sealed, so without an opener later SEALED messages also come back as
        // broken until the mode is changed.
        opener_.reset();  // nothing after a failure may open
        return received;
    }
    std::optional<Bytes> inner = opener_ ? opener_->open(message.subspan(header.payload_offset)) : std::nullopt;
    if (!inner) return received;
    std::optional<PacketHeader> inner_header;
    try {
        inner_header = parse_packet_header(*inner);
    } catch (const PacketError&) {
        return received;
    }
    if (!inner_header || inner_header->type.empty()) return received;
    if (inner_header->kind && relay_type(*inner_header->kind)) return received;
    received.arrival = Arrival::viewer;
    // The bytes move into the result before the view is taken, because `inner` ends with this
    // call. A copy of the result would still point into the original's bytes.
    received.opened = std::move(*inner);
    received.payload = std::span<const std::uint8_t>(received.opened)
                           .subspan(inner_header->payload_offset, inner_header->payload_size);
    received.header = std::move(*inner_header);
    return received;
}

void ViewerLink::use_plain() {
    mode_ = Mode::plain;
    sealer_.reset();
    opener_.reset();
}

// Mode and keys change together, which keeps the rule send() relies on: sealed means a sealer is
// present. Keys of an earlier session are replaced.
void ViewerLink::use_sealed(e2e::PacketSealer sealer, e2e::PacketOpener opener) {
    mode_ = Mode::sealed;
    sealer_.emplace(std::move(sealer));
    opener_.emplace(std::move(opener));
}

// Ends only the viewer's session: the connection stays open, and packets the relay writes still
// come through receive().
void ViewerLink::close() {
    mode_ = Mode::closed;
    sealer_.reset();
    opener_.reset();
}

}  // namespace quillfen
