/*
 * Makes and checks Ed25519 signatures that tie a host's key to a Partner ID and a challenge.
 * HostKey stores the seed and the public key derived from it, and rebuilds the OpenSSL key from
 * the seed for each signature. The signing and the checking side both build their message with
 * signed_message, so a change there invalidates proofs exchanged with a peer that lacks it.
 * Failures throw while generating or signing, but give false while checking.
 */
#include "core/protocol/host_key.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace quillfen {
namespace {

// Signed before the challenge so that a signature made here means nothing anywhere else.
constexpr std::string_view kProofContext = "quillfen host registration v1";

// Frees the OpenSSL object on every way out, exceptions included. unique_ptr skips the deleter for
// null, so a failed creation can be held and tested later.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Joins context, a zero byte, challenge and ID. With a 32-byte challenge and a nine-digit ID that
// is 29 + 1 + 32 + 9 = 71 bytes. No lengths are written: the checking side insists on 32 challenge
// bytes, which fixes where the ID starts.
KeyBytes signed_message(std::span<const std::uint8_t> challenge, std::string_view partner_id) {
    KeyBytes message(kProofContext.begin(), kProofContext.end());
    message.push_back(0);
    message.insert(message.end(), challenge.begin(), challenge.end());
    message.insert(message.end(), partner_id.begin(), partner_id.end());
    return message;
}

}  // namespace

KeyBytes random_key_bytes(std::size_t count) {
    KeyBytes bytes(count);
    // RAND_bytes takes its length as an int, so count must fit in one; 1 is its only success
    // result.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes");
    return bytes;
}

HostKey::HostKey(std::span<const std::uint8_t> seed) : seed_(seed.begin(), seed.end()) {
    if (seed.size() != HOST_KEY_SEED_BYTES) throw std::invalid_argument("a host key seed has 32 bytes");
    const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    public_key_.resize(HOST_PUBLIC_KEY_BYTES);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = public_key_.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) != 1 ||
        length != HOST_PUBLIC_KEY_BYTES) {
        throw std::runtime_error("cannot derive the host's public key");
    }
}

KeyBytes HostKey::prove_registration(std::span<const std::uint8_t> challenge, std::string_view partner_id) const {
    const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    const MdCtx context(EVP_MD_CTX_new());
    const KeyBytes message = signed_message(challenge, partner_id);
    KeyBytes proof(REGISTRATION_PROOF_BYTES);
    std::size_t length = proof.size();
    // The null tests must stay in front, as the later calls use both objects. No digest is named
    // because Ed25519 hashes internally, and it takes the whole message in one call.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), proof.data(), &length, message.data(), message.size()) != 1 ||
        length != REGISTRATION_PROOF_BYTES) {
        throw std::runtime_error("cannot sign the registration challenge");
    }
    return proof;
}

bool registration_proof_valid(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> challenge,
                              std::string_view partner_id, std::span<const std::uint8_t> proof) {
    // Wrong sizes are turned away before any OpenSSL object is made.
    if (public_key.size() != HOST_PUBLIC_KEY_BYTES || proof.size() != REGISTRATION_PROOF_BYTES ||
        challenge.size() != REGISTRATION_CHALLENGE_BYTES) {
        return false;
    }
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    const MdCtx context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    const KeyBytes message = signed_message(challenge, partner_id);
    // OpenSSL may report errors with values other than 0, so only an exact 1 counts as a match.
    return EVP_DigestVerify(context.get(), proof.data(), proof.size(), message.data(), message.size()) == 1;
}

}  // namespace quillfen
