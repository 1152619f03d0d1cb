#pragma once

#include "core/e2e/secret_bytes.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// What the two sides derive from one CPace ISK with HKDF-SHA-256 (no salt: the ISK is already a
// uniform hash output bound to the session), each under its own info label:
//   "quillfen e2e v1 key host to viewer"    32 bytes, AES-256-GCM key of that direction
//   "quillfen e2e v1 key viewer to host"    32 bytes, AES-256-GCM key of that direction
//   "quillfen e2e v1 confirm host"          32 bytes, HMAC-SHA-256 key of the host's tag
//   "quillfen e2e v1 confirm viewer"        32 bytes, HMAC-SHA-256 key of the viewer's tag
//   "quillfen e2e v1 safety code"            8 bytes, big-endian, modulo 10^6: six digits
// The safety code is what people may compare aloud; it shows 20 bits of HKDF output, not the ISK.
namespace quillfen::e2e {

inline constexpr std::size_t CHANNEL_KEY_BYTES = 32;
inline constexpr std::size_t CONFIRMATION_TAG_BYTES = 32;
inline constexpr std::size_t SAFETY_CODE_DIGITS = 6;

struct ChannelKeys {
    SecretBytes host_to_viewer;
    SecretBytes viewer_to_host;
    SecretBytes host_confirm;
    SecretBytes viewer_confirm;
    std::string safety_code;
};

// HKDF-SHA-256 (extract then expand). Throws std::runtime_error when OpenSSL fails.
SecretBytes hkdf_sha256(ByteView key, ByteView salt, std::string_view info, std::size_t length);

ChannelKeys derive_channel_keys(ByteView isk);

// HMAC-SHA-256 of `transcript` under a confirmation key.
Bytes confirmation_tag(ByteView confirm_key, ByteView transcript);

// Compares in constant time; a tag of the wrong length is simply false.
bool confirmation_tag_valid(ByteView confirm_key, ByteView transcript, ByteView tag);

}  // namespace quillfen::e2e
