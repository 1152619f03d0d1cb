/*
 * Runs one side of a password-authenticated key exchange on libsodium. The constructor hashes the
 * password, channel and session id to a generator and multiplies it by a random scalar to get the
 * share to send. Once the peer's share has arrived, the method for this side's role multiplies it
 * by the same scalar and hashes the result with both shares and their associated data. Both sides
 * must therefore pass the same inputs, and take opposite roles, to end up with equal keys.
 */
#include "core/e2e/cpace.hpp"

#include <sodium.h>

#include <stdexcept>
#include <string_view>

namespace quillfen::e2e {
namespace {

constexpr std::string_view kDsi = "CPaceRistretto255";
constexpr std::string_view kIskDsi = "CPaceRistretto255_ISK";
constexpr std::size_t kSha512BlockBytes = 128;

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// The static is initialised once even when several threads arrive together. A negative result is
// remembered, so every later call throws as well.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow: 200 becomes c8
// 01. The loop body runs before its test, so a length of 0 still yields one 00 byte.
void append_length(Bytes& out, std::size_t length) {
    do {
        std::uint8_t byte = length & 0x7f;
        length >>= 7;
        if (length != 0) byte |= 0x80;
        out.push_back(byte);
    } while (length != 0);
}

std::size_t length_prefix_size(std::size_t length) {
    Bytes prefix;
    append_length(prefix, length);
    return prefix.size();
}

}  // namespace

Bytes lv_cat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const ByteView part : parts) {
        append_length(out, part.size());
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

SecretBytes cpace_generator_string(ByteView prs, ByteView ci, ByteView sid) {
    // The final 1 is the padding's own length byte, enough because the padding stays below 128
    // bytes. A 6-byte password gives 1 + 6 + 1 + 17 + 1 = 26, hence 102 zeros, and the channel
    // identifier starts at byte 128. A password too long for the block gets empty padding.
    const std::size_t used = length_prefix_size(prs.size()) + prs.size() + length_prefix_size(kDsi.size()) + kDsi.size() + 1;
    const Bytes zero_pad(used < kSha512BlockBytes ? kSha512BlockBytes - used : 0, 0);
    Bytes joined = lv_cat({bytes_of(kDsi), prs, zero_pad, ci, sid});
    SecretBytes result(joined);
    // This working copy contains the password, so it is wiped once the result has its own.
    sodium_memzero(joined.data(), joined.size());
    return result;
}

SecretBytes cpace_generator(ByteView prs, ByteView ci, ByteView sid) {
    ensure_sodium();
    const SecretBytes text = cpace_generator_string(prs, ci, sid);
    SecretBytes hash(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(hash.writable().data(), text.view().data(), text.size());
    SecretBytes generator(CPACE_POINT_BYTES);
    // The derivation takes exactly 64 bytes, which is what SHA-512 produces.
    crypto_core_ristretto255_from_hash(generator.writable().data(), hash.view().data());
    return generator;
}

SecretBytes cpace_scalar(ByteView random_bytes) {
    if (random_bytes.size() != CPACE_SCALAR_BYTES) throw std::invalid_argument("a CPace scalar needs 32 random bytes");
    SecretBytes scalar(random_bytes);
    // Scalars are little-endian, so the last byte holds the top bits. Keeping four of them leaves
    // 31 * 8 + 4 = 252 bits, which is always below the group order.
    scalar.writable()[CPACE_SCALAR_BYTES - 1] &= 0x0f;
    return scalar;
}

std::optional<SecretBytes> cpace_scalar_mult_vfy(ByteView scalar, ByteView point) {
    ensure_sodium();
    // libsodium receives bare pointers and reads 32 bytes from each, so the lengths have to be
    // checked here.
    if (scalar.size() != CPACE_SCALAR_BYTES || point.size() != CPACE_POINT_BYTES) return std::nullopt;
    SecretBytes product(CPACE_POINT_BYTES);
    // Fails for a non-canonical or invalid encoding and for an identity product alike.
    if (crypto_scalarmult_ristretto255(product.writable().data(), scalar.data(), point.data()) != 0) return std::nullopt;
    return product;
}

CpaceParty::CpaceParty(ByteView prs, ByteView ci, ByteView sid, ByteView scalar_random)
    : sid_(sid.begin(), sid.end()), scalar_(cpace_scalar(scalar_random)) {
    const SecretBytes generator = cpace_generator(prs, ci, sid);
    const auto share = cpace_scalar_mult_vfy(scalar_.view(), generator.view());
    // Only a zero scalar gets here, which 32 random bytes give with probability 2^-252.
    if (!share) throw std::runtime_error("the CPace share is the identity");
    share_.assign(share->view().begin(), share->view().end());
}

std::optional<SecretBytes> CpaceParty::initiator_isk(ByteView initiator_ad, ByteView responder_share,
                                                     ByteView responder_ad) const {
    const auto k = cpace_scalar_mult_vfy(scalar_.view(), responder_share);
    if (!k) return std::nullopt;
    // The initiator's share comes first in the hash on both sides: here that is our own, in
    // responder_isk the peer's. Swapping them on one side would give different keys.
    return isk(k->view(), share_, initiator_ad, responder_share, responder_ad);
}

std::optional<SecretBytes> CpaceParty::responder_isk(ByteView initiator_share, ByteView initiator_ad,
                                                     ByteView responder_ad) const {
    const auto k = cpace_scalar_mult_vfy(scalar_.view(), initiator_share);
    if (!k) return std::nullopt;
    return isk(k->view(), initiator_share, initiator_ad, share_, responder_ad);
}

SecretBytes CpaceParty::isk(ByteView k, ByteView initiator_share, ByteView initiator_ad, ByteView responder_share,
                            ByteView responder_ad) const {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    Bytes prefix = lv_cat({bytes_of(kIskDsi), sid_, k});
    crypto_hash_sha512_update(&state, prefix.data(), prefix.size());
    // The prefix includes the shared point, and the hash state has absorbed it, so both are wiped
    // before returning. The transcript parts hold only the shares and associated data and are left
    // alone.
    sodium_memzero(prefix.data(), prefix.size());
    const Bytes transcript = lv_cat({initiator_share, initiator_ad});
    const Bytes responder_part = lv_cat({responder_share, responder_ad});
    crypto_hash_sha512_update(&state, transcript.data(), transcript.size());
    crypto_hash_sha512_update(&state, responder_part.data(), responder_part.size());
    SecretBytes result(CPACE_ISK_BYTES);
    crypto_hash_sha512_final(&state, result.writable().data());
    sodium_memzero(&state, sizeof state);
    return result;
}

}  // namespace quillfen::e2e
