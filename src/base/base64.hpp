#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// Standard Base64 (RFC 4648 alphabet, '=' padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Empty for anything that is not padded standard Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quillfen
