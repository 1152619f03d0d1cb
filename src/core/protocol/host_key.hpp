#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillfen {

// A host proves that it owns its Partner ID with an Ed25519 key: it names the public key in its
// registration, the relay answers with a random challenge, and the host signs that challenge
// together with the ID. A challenge is good for one answer on one connection, so a registration
// seen on the wire cannot be replayed.
inline constexpr std::size_t HOST_KEY_SEED_BYTES = 32;
inline constexpr std::size_t HOST_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t REGISTRATION_CHALLENGE_BYTES = 32;
inline constexpr std::size_t REGISTRATION_PROOF_BYTES = 64;

// The "reason" of a refused registration that proved a key, when the Partner ID is bound to
// another key.
inline constexpr std::string_view ID_OWNED_BY_ANOTHER_KEY = "id_owned_by_another_key";

using KeyBytes = std::vector<std::uint8_t>;

// Bytes from the system's cryptographic random source. Throws std::runtime_error when it fails.
KeyBytes random_key_bytes(std::size_t count);

// The host's key pair, derived from its stored seed.
class HostKey {
public:
    // Throws std::invalid_argument unless `seed` has HOST_KEY_SEED_BYTES bytes.
    explicit HostKey(std::span<const std::uint8_t> seed);

    const KeyBytes& public_key() const { return public_key_; }

    // The answer to `challenge` for a registration of `partner_id` (digits only).
    KeyBytes prove_registration(std::span<const std::uint8_t> challenge, std::string_view partner_id) const;

private:
    KeyBytes seed_;
    KeyBytes public_key_;
};

// True when `proof` answers `challenge` for `partner_id` with the key `public_key`. Any malformed
// input is simply false.
bool registration_proof_valid(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> challenge,
                              std::string_view partner_id, std::span<const std::uint8_t> proof);

}  // namespace quillfen
