/*
 * Registers a host in two rounds over a WebSocket client: the first message names the public key,
 * the second repeats the registration with a proof over the challenge that came back.
 */
#include "support/keyed_registration.hpp"

#include "base/base64.hpp"

#include <stdexcept>

namespace quillfen::testing {

Json register_with_key(WsTestClient& host, const Json& registration, const HostKey& key, Packet& ack) {
    Json keyed = registration;
    keyed["host_key"] = base64_encode(key.public_key());
    host.send_packet(MessageType::REGISTER_HOST, keyed);
    const Packet challenge = host.receive_packet();
    const auto bytes = challenge.data.is_object() ? base64_decode(challenge.data.value("challenge", "")) : std::nullopt;
    // The type and size are checked before the bytes are dereferenced, so a refusal surfaces with
    // its text.
    if (challenge.type != "register_challenge" || !bytes || bytes->size() != REGISTRATION_CHALLENGE_BYTES) {
        throw std::runtime_error("no registration challenge but " + challenge.type + " " + challenge.data.dump());
    }
    keyed["key_proof"] = base64_encode(key.prove_registration(*bytes, keyed.value("host_id", "")));
    host.send_packet(MessageType::REGISTER_HOST, keyed);
    ack = host.receive_packet();
    return keyed;
}

}  // namespace quillfen::testing
