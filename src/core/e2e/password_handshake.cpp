/*
 * Carries out both ends of the handshake and, when a password matches, leaves each end with a
 * sealer, an opener and the safety code. The host is called in the order hello, answer, confirm
 * and the viewer in the order share, finish, each call taking what the other side's last one
 * produced. step_ guards the order of the calls that take a message, and failure_ records why one
 * returned nothing. Passwords and scalars are dropped once the CPace runs have used them, and the
 * host's channel keys once the result is built.
 */
#include "core/e2e/password_handshake.hpp"

#include <sodium.h>

#include <stdexcept>

namespace quillfen::e2e {
namespace {

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// The result is a plain vector that is not wiped, so only public values belong here, such as the
// nonces and shares.
Bytes joined(ByteView first, ByteView second) {
    Bytes out(first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// The associated data of slot i's share: the slot's number, so the two runs never coincide.
std::array<std::uint8_t, 1> slot_ad(std::size_t slot) { return {static_cast<std::uint8_t>(slot)}; }

}  // namespace

Bytes handshake_channel_identifier(std::string_view partner_id) {
    return lv_cat({bytes_of("quillfen e2e v1"), bytes_of("viewer"), bytes_of(partner_id)});
}

// Both sides must pass the host's shares in slot order, whichever slot matches, or their
// confirmation tags will differ.
Bytes handshake_transcript(ByteView sid, ByteView viewer_share_point, ByteView host_share_0, ByteView host_share_1) {
    return lv_cat({sid, viewer_share_point, host_share_0, host_share_1});
}

HostRandom HostRandom::fresh() {
    HostRandom random;
    randombytes_buf(random.nonce.data(), random.nonce.size());
    for (auto& scalar : random.scalars) randombytes_buf(scalar.data(), scalar.size());
    // The dummy is drawn even when two passwords will fill both slots; the constructor then leaves
    // it unused.
    randombytes_buf(random.dummy_password.data(), random.dummy_password.size());
    random.swap_slots = (randombytes_random() & 1) != 0;
    return random;
}

ViewerRandom ViewerRandom::fresh() {
    ViewerRandom random;
    randombytes_buf(random.nonce.data(), random.nonce.size());
    randombytes_buf(random.scalar.data(), random.scalar.size());
    return random;
}

HostHandshake::HostHandshake(std::string_view partner_id, std::span<const std::string_view> passwords,
                             const HostRandom& random)
    : ci_(handshake_channel_identifier(partner_id)), nonce_(random.nonce.begin(), random.nonce.end()) {
    if (passwords.empty() || passwords.size() > HANDSHAKE_SLOTS) throw std::invalid_argument("one or two passwords");
    // With one password and swap_slots set, slot 0 gets index 1, which is past the list, and so
    // the dummy, while slot 1 gets index 0, the real password.
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) {
        // Slot order is random, so a slot's number says nothing about which password sits in it.
        const std::size_t index = random.swap_slots ? HANDSHAKE_SLOTS - 1 - slot : slot;
        slot_scalars_[slot] = SecretBytes(random.scalars[slot]);
        if (index < passwords.size()) {
            if (passwords[index].empty()) throw std::invalid_argument("an empty password");
            slot_passwords_[slot] = SecretBytes(bytes_of(passwords[index]));
            // The caller's own position is kept, so confirm can report it whatever the slot order;
            // a dummy slot stays without one.
            slot_password_index_[slot] = index;
        } else {
            slot_passwords_[slot] = SecretBytes(random.dummy_password);
        }
    }
}

Bytes HostHandshake::hello() const { return nonce_; }

std::optional<Bytes> HostHandshake::answer(ByteView viewer_share) {
    const auto refuse = [this](HandshakeFailure why) -> std::optional<Bytes> {
        failure_ = why;
        step_ = Step::done;
        return std::nullopt;
    };
    if (step_ != Step::answer) return refuse(HandshakeFailure::out_of_order);
    if (viewer_share.size() != VIEWER_SHARE_BYTES) return refuse(HandshakeFailure::malformed);
    const ByteView viewer_nonce = viewer_share.first(HANDSHAKE_NONCE_BYTES);
    const ByteView ya = viewer_share.subspan(HANDSHAKE_NONCE_BYTES);
    // The viewer's nonce comes first, as in ViewerHandshake::share; the other order would give the
    // two sides different sids and no matching keys.
    const Bytes sid = joined(viewer_nonce, nonce_);

    std::array<Bytes, HANDSHAKE_SLOTS> shares;
    std::array<std::optional<SecretBytes>, HANDSHAKE_SLOTS> isks;
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) {
        const CpaceParty party(slot_passwords_[slot].view(), ci_, sid, slot_scalars_[slot].view());
        shares[slot] = party.share();
        isks[slot] = party.responder_isk(ya, {}, slot_ad(slot));
        // Assigning an empty SecretBytes wipes the old bytes first, so the password and scalar do
        // not outlive their single use.
        slot_passwords_[slot] = SecretBytes();
        slot_scalars_[slot] = SecretBytes();
    }
    // Ya is refused by both slots alike, so there is nothing to learn from which one.
    if (!isks[0] || !isks[1]) return refuse(HandshakeFailure::malformed);

    transcript_ = handshake_transcript(sid, ya, shares[0], shares[1]);
    // Both shares come first, at offsets 0 and 32, and the loop then adds the tags at 64 and 96,
    // where finish looks for them.
    Bytes message = joined(shares[0], shares[1]);
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) {
        slot_keys_[slot] = derive_channel_keys(isks[slot]->view());
        const Bytes tag = confirmation_tag(slot_keys_[slot].host_confirm.view(), transcript_);
        message.insert(message.end(), tag.begin(), tag.end());
    }
    step_ = Step::confirm;
    return message;
}

std::optional<HostResult> HostHandshake::confirm(ByteView viewer_confirm) {
    const auto refuse = [this](HandshakeFailure why) -> std::optional<HostResult> {
        failure_ = why;
        step_ = Step::done;
        slot_keys_ = {};
        return std::nullopt;
    };
    if (step_ != Step::confirm) return refuse(HandshakeFailure::out_of_order);
    if (viewer_confirm.size() != VIEWER_CONFIRM_BYTES) return refuse(HandshakeFailure::malformed);
    // Both slots are checked whatever the first one says.
    std::optional<std::size_t> matched;
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) {
        const bool valid = confirmation_tag_valid(slot_keys_[slot].viewer_confirm.view(), transcript_, viewer_confirm);
        if (valid && !matched) matched = slot;
    }
    // The dummy's slot has no password index; its ISK is out of any viewer's reach anyway.
    if (!matched || !slot_password_index_[*matched]) return refuse(HandshakeFailure::wrong_password);
    // keys refers into slot_keys_, so the result has to be built before slot_keys_ is cleared.
    const ChannelKeys& keys = slot_keys_[*matched];
    // The host seals with host_to_viewer and opens with viewer_to_host, and finish does the
    // reverse; each sealer must face the opener with the same key.
    HostResult result{{PacketSealer(keys.host_to_viewer.view()), PacketOpener(keys.viewer_to_host.view()),
                       keys.safety_code},
                      *slot_password_index_[*matched]};
    slot_keys_ = {};
    step_ = Step::done;
    return result;
}

ViewerHandshake::ViewerHandshake(std::string_view partner_id, std::string_view password, const ViewerRandom& random)
    : ci_(handshake_channel_identifier(partner_id)),
      password_(bytes_of(password)),
      nonce_(random.nonce.begin(), random.nonce.end()),
      scalar_(ByteView(random.scalar)) {}

std::optional<Bytes> ViewerHandshake::share(ByteView host_hello) {
    if (step_ != Step::share) {
        failure_ = HandshakeFailure::out_of_order;
        step_ = Step::done;
        return std::nullopt;
    }
    if (host_hello.size() != HOST_HELLO_BYTES) {
        failure_ = HandshakeFailure::malformed;
        step_ = Step::done;
        return std::nullopt;
    }
    sid_ = joined(nonce_, host_hello);
    // finish still needs the party to complete the run, so it is kept, while the password and
    // scalar have served their purpose once it exists.
    party_.emplace(password_.view(), ci_, sid_, scalar_.view());
    password_ = SecretBytes();
    scalar_ = SecretBytes();
    step_ = Step::finish;
    return joined(nonce_, party_->share());
}

std::optional<ViewerResult> ViewerHandshake::finish(ByteView host_shares) {
    const auto refuse = [this](HandshakeFailure why) -> std::optional<ViewerResult> {
        failure_ = why;
        step_ = Step::done;
        party_.reset();
        return std::nullopt;
    };
    if (step_ != Step::finish) return refuse(HandshakeFailure::out_of_order);
    // The exact size keeps the fixed cuts below in range; the last of them, slot 1's tag, ends at
    // byte 128.
    if (host_shares.size() != HOST_SHARES_BYTES) return refuse(HandshakeFailure::malformed);
    const std::array<ByteView, HANDSHAKE_SLOTS> shares{host_shares.subspan(0, CPACE_POINT_BYTES),
                                                       host_shares.subspan(CPACE_POINT_BYTES, CPACE_POINT_BYTES)};
    const ByteView tags = host_shares.subspan(HANDSHAKE_SLOTS * CPACE_POINT_BYTES);
    const Bytes transcript = handshake_transcript(sid_, ByteView(party_->share()), shares[0], shares[1]);

    std::array<std::optional<SecretBytes>, HANDSHAKE_SLOTS> isks;
    // One party runs against both host shares, and the slot byte must be the one the host used for
    // that share, or the keys differ.
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) isks[slot] = party_->initiator_isk({}, shares[slot], slot_ad(slot));
    if (!isks[0] || !isks[1]) return refuse(HandshakeFailure::malformed);

    std::optional<ChannelKeys> matched;
    for (std::size_t slot = 0; slot < HANDSHAKE_SLOTS; ++slot) {
        ChannelKeys keys = derive_channel_keys(isks[slot]->view());
        const ByteView tag = tags.subspan(slot * CONFIRMATION_TAG_BYTES, CONFIRMATION_TAG_BYTES);
        // When both host passwords are the same, both tags verify and the lower slot is kept; the
        // confirm tag made from its key then matches that slot on the host.
        if (confirmation_tag_valid(keys.host_confirm.view(), transcript, tag) && !matched) matched = std::move(keys);
    }
    if (!matched) return refuse(HandshakeFailure::wrong_password);

    ViewerResult result{{PacketSealer(matched->viewer_to_host.view()), PacketOpener(matched->host_to_viewer.view()),
                         matched->safety_code},
                        confirmation_tag(matched->viewer_confirm.view(), transcript)};
    party_.reset();
    step_ = Step::done;
    return result;
}

}  // namespace quillfen::e2e
