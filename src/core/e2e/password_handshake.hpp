#pragma once

#include "core/e2e/channel_keys.hpp"
#include "core/e2e/cpace.hpp"
#include "core/e2e/packet_sealer.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The handshake that gives a viewer and a host their end-to-end channel: CPace with the viewer
// as initiator and the host as responder, run by the host twice at once so that either of its
// passwords (the passcode and, when set, the permanent password) lets a viewer in.
//
//   1. host -> viewer  HostHello      16 bytes   nonce_h
//   2. viewer -> host  ViewerShare    48 bytes   nonce_v | Ya
//   3. host -> viewer  HostShares    128 bytes   Yb[0] | Yb[1] | Tb[0] | Tb[1]
//   4. viewer -> host  ViewerConfirm  32 bytes   Ta
//
// Both runs share sid = nonce_v | nonce_h and CI = lv_cat("quillfen e2e v1", "viewer",
// Partner ID) (the initiator's role, then the responder's identity), with ADa = "" and ADb =
// the slot's number (one byte, 0 or 1). Slot i runs on the host's password for that slot and
// gives ISK[i]; HKDF turns each ISK into ChannelKeys (channel_keys.hpp). The confirmation
// transcript is lv_cat(sid, Ya, Yb[0], Yb[1]), the whole exchange; Tb[i] is its HMAC under
// slot i's host confirmation key, Ta its HMAC under the viewer confirmation key of the slot the
// viewer matched.
//
// Which password matched stays between the host and itself: the host always fills both slots
// (a fresh random 32-byte password stands in when it holds only one), puts its passwords into
// the slots in a random order each time, and does the same work for both, so the messages have
// one shape and the slot a viewer matches means nothing to it or to anyone on the path. The
// viewer tries its one password against both slots; the Tb that verifies tells it which ISK to
// keep, and Ta tells the host. A viewer with neither password finds no Tb that verifies and
// stops: it learnt only that its one guess, against each of the two passwords, was wrong.
//
// Every message has a fixed size and anything else is refused, as are shares that are not
// canonical ristretto255 encodings or give the identity. Each object runs one handshake; any
// refusal ends it for good.
namespace quillfen::e2e {

inline constexpr std::size_t HANDSHAKE_NONCE_BYTES = 16;
inline constexpr std::size_t HANDSHAKE_SLOTS = 2;
inline constexpr std::size_t HOST_HELLO_BYTES = HANDSHAKE_NONCE_BYTES;
inline constexpr std::size_t VIEWER_SHARE_BYTES = HANDSHAKE_NONCE_BYTES + CPACE_POINT_BYTES;
inline constexpr std::size_t HOST_SHARES_BYTES = HANDSHAKE_SLOTS * (CPACE_POINT_BYTES + CONFIRMATION_TAG_BYTES);
inline constexpr std::size_t VIEWER_CONFIRM_BYTES = CONFIRMATION_TAG_BYTES;
// The dummy that stands in for a password the host does not hold.
inline constexpr std::size_t DUMMY_PASSWORD_BYTES = 32;

enum class HandshakeFailure {
    none,
    out_of_order,    // a step called twice or before its turn, or after a failure
    malformed,       // a message of the wrong size, or a share that is refused
    wrong_password,  // the other side holds none of this side's passwords
};

// The host's random choices, injectable so that tests can fix them.
struct HostRandom {
    std::array<std::uint8_t, HANDSHAKE_NONCE_BYTES> nonce{};
    std::array<std::array<std::uint8_t, CPACE_SCALAR_BYTES>, HANDSHAKE_SLOTS> scalars{};
    std::array<std::uint8_t, DUMMY_PASSWORD_BYTES> dummy_password{};
    bool swap_slots = false;

    static HostRandom fresh();
};

struct ViewerRandom {
    std::array<std::uint8_t, HANDSHAKE_NONCE_BYTES> nonce{};
    std::array<std::uint8_t, CPACE_SCALAR_BYTES> scalar{};

    static ViewerRandom fresh();
};

// One side's end of an established channel.
struct HandshakeResult {
    PacketSealer sealer;  // for what this side sends
    PacketOpener opener;  // for what it receives
    std::string safety_code;
};

struct HostResult : HandshakeResult {
    // Which of the host's passwords the viewer held: its position in the constructor's list.
    std::size_t password_index = 0;
};

struct ViewerResult : HandshakeResult {
    Bytes confirm;  // ViewerConfirm, to send
};

class HostHandshake {
public:
    // `passwords`: one or two, none empty. Throws std::invalid_argument otherwise.
    HostHandshake(std::string_view partner_id, std::span<const std::string_view> passwords, const HostRandom& random);

    // HostHello.
    Bytes hello() const;
    // ViewerShare in, HostShares out.
    std::optional<Bytes> answer(ByteView viewer_share);
    // ViewerConfirm in: the channel when the viewer proved one of the passwords.
    std::optional<HostResult> confirm(ByteView viewer_confirm);

    HandshakeFailure failure() const { return failure_; }

private:
    enum class Step { answer, confirm, done };

    Bytes ci_;
    Bytes nonce_;
    std::array<SecretBytes, HANDSHAKE_SLOTS> slot_scalars_;
    std::array<SecretBytes, HANDSHAKE_SLOTS> slot_passwords_;
    std::array<std::optional<std::size_t>, HANDSHAKE_SLOTS> slot_password_index_;
    std::array<ChannelKeys, HANDSHAKE_SLOTS> slot_keys_;
    Bytes transcript_;
    Step step_ = Step::answer;
    HandshakeFailure failure_ = HandshakeFailure::none;
};

class ViewerHandshake {
public:
    ViewerHandshake(std::string_view partner_id, std::string_view password, const ViewerRandom& random);

    // HostHello in, ViewerShare out.
    std::optional<Bytes> share(ByteView host_hello);
    // HostShares in: ViewerConfirm and the channel when the host holds this password.
    std::optional<ViewerResult> finish(ByteView host_shares);

    HandshakeFailure failure() const { return failure_; }

private:
    enum class Step { share, finish, done };

    Bytes ci_;
    SecretBytes password_;
    Bytes nonce_;
    SecretBytes scalar_;
    Bytes sid_;
    std::optional<CpaceParty> party_;
    Step step_ = Step::share;
    HandshakeFailure failure_ = HandshakeFailure::none;
};

// The CI both sides bind the run to; the transcript both confirmation tags cover.
Bytes handshake_channel_identifier(std::string_view partner_id);
Bytes handshake_transcript(ByteView sid, ByteView viewer_share_point, ByteView host_share_0, ByteView host_share_1);

}  // namespace quillfen::e2e
