/*
 * Builds host keys from fixed seeds, has one prove a registration, and checks that the proof holds
 * for exactly the public key, challenge and partner ID it was made with. The seed size and the
 * random byte source are checked separately.
 */
#include "core/protocol/host_key.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillfen {
namespace {

KeyBytes filled(std::size_t size, std::uint8_t value) { return KeyBytes(size, value); }

TEST(HostKey, SameSeedSameKeyAndOnlyTheMatchingProofIsValid) {
    const HostKey key(filled(HOST_KEY_SEED_BYTES, 1));
    EXPECT_EQ(HostKey(filled(HOST_KEY_SEED_BYTES, 1)).public_key(), key.public_key());
    EXPECT_NE(HostKey(filled(HOST_KEY_SEED_BYTES, 2)).public_key(), key.public_key());

    const KeyBytes challenge = random_key_bytes(REGISTRATION_CHALLENGE_BYTES);
    const KeyBytes proof = key.prove_registration(challenge, "123456789");
    EXPECT_TRUE(registration_proof_valid(key.public_key(), challenge, "123456789", proof));

    KeyBytes altered = proof;
    // Flipping one bit keeps the length, so this row is refused for its content; the short proof
    // row covers the size.
    altered[10] ^= 1;
    const KeyBytes other_key = HostKey(filled(HOST_KEY_SEED_BYTES, 2)).public_key();
    // Each row but the last changes one argument of the valid call above, so a refusal points to
    // that argument. Wrong sizes and empty input must give false, not an exception.
    const struct {
        const char* name;
        KeyBytes public_key, challenge;
        std::string partner_id;
        KeyBytes proof;
    } refused[] = {
        {"another challenge", key.public_key(), random_key_bytes(REGISTRATION_CHALLENGE_BYTES), "123456789", proof},
        {"another ID", key.public_key(), challenge, "123456788", proof},
        {"another key", other_key, challenge, "123456789", proof},
        {"an altered proof", key.public_key(), challenge, "123456789", altered},
        {"a short proof", key.public_key(), challenge, "123456789", KeyBytes(proof.begin(), proof.end() - 1)},
        {"a short key", KeyBytes(16, 1), challenge, "123456789", proof},
        {"a short challenge", key.public_key(), KeyBytes(challenge.begin(), challenge.end() - 1), "123456789", proof},
        {"nothing at all", {}, {}, "", {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(registration_proof_valid(c.public_key, c.challenge, c.partner_id, c.proof));
    }
}

TEST(HostKey, RefusesASeedOfTheWrongSize) {
    EXPECT_THROW(HostKey(filled(16, 1)), std::invalid_argument);
    // Two equal draws of 32 random bytes are practically impossible, so equality means the source
    // repeats itself.
    EXPECT_NE(random_key_bytes(32), random_key_bytes(32));
}

}  // namespace
}  // namespace quillfen
