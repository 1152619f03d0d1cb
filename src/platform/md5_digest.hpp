#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillfen {

using Md5Digest = std::array<std::uint8_t, 16>;

// The MD5 digest of `data` from the platform's crypto library. Throws std::runtime_error
// when it cannot be computed.
Md5Digest md5_digest(std::span<const std::uint8_t> data);

}  // namespace quillfen
