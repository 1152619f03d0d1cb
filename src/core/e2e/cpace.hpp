#pragma once

#include "core/e2e/secret_bytes.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>

// CPace, the CFRG's balanced PAKE, with the group ristretto255 and the hash SHA-512, in its
// initiator-responder form: the party that speaks first is the initiator (A), the other the
// responder (B). Both turn the password (PRS), the channel identifier (CI) and the session id
// (sid) into a secret generator g, send Y = y*g for a fresh scalar y, and hash the shared point
// K = y*Y' with the transcript into the intermediate session key ISK. Only the ISK leaves a
// CpaceParty; K never does.
namespace quillfen::e2e {

inline constexpr std::size_t CPACE_POINT_BYTES = 32;
inline constexpr std::size_t CPACE_SCALAR_BYTES = 32;
inline constexpr std::size_t CPACE_ISK_BYTES = 64;

// Each part prefixed with its length (LEB128), one after another.
Bytes lv_cat(std::initializer_list<ByteView> parts);

// lv_cat(DSI, PRS, zero padding, CI, sid), padded so that DSI and PRS fill SHA-512's first
// block whatever the password's length.
SecretBytes cpace_generator_string(ByteView prs, ByteView ci, ByteView sid);

// The encoded generator: the group's element derivation of SHA-512(generator string).
SecretBytes cpace_generator(ByteView prs, ByteView ci, ByteView sid);

// A scalar from CPACE_SCALAR_BYTES random bytes: the bits above the group order's 252 cleared.
// Throws std::invalid_argument for any other length.
SecretBytes cpace_scalar(ByteView random_bytes);

// y * X for the encoded point X; nothing when X is no canonical ristretto255 encoding or the
// product is the identity, the conditions on which CPace aborts. Wrong lengths are nothing too.
std::optional<SecretBytes> cpace_scalar_mult_vfy(ByteView scalar, ByteView point);

// One side of one CPace run.
class CpaceParty {
public:
    // `scalar_random`: CPACE_SCALAR_BYTES fresh random bytes, never used twice.
    CpaceParty(ByteView prs, ByteView ci, ByteView sid, ByteView scalar_random);

    // Y, the share this side sends.
    const Bytes& share() const { return share_; }

    // The ISK of the initiator, from the responder's share; nothing when that share is refused.
    std::optional<SecretBytes> initiator_isk(ByteView initiator_ad, ByteView responder_share,
                                             ByteView responder_ad) const;
    // The ISK of the responder, from the initiator's share; nothing when that share is refused.
    std::optional<SecretBytes> responder_isk(ByteView initiator_share, ByteView initiator_ad,
                                             ByteView responder_ad) const;

private:
    SecretBytes isk(ByteView k, ByteView initiator_share, ByteView initiator_ad, ByteView responder_share,
                    ByteView responder_ad) const;

    Bytes sid_;
    SecretBytes scalar_;
    Bytes share_;
};

}  // namespace quillfen::e2e
