/*
 * Converts between bytes and hex text for tests, throwing std::invalid_argument on malformed
 * input.
 */
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::test {

// Bytes written as hex, as test vectors and transcripts give them; spaces are skipped.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs. For "4a", it becomes 4, then 4 << 4 |
    // 10 gives 0x4a. Blanks and newlines are skipped even inside a pair.
    int high = -1;
    for (const char c : hex) {
        if (c == ' ' || c == '\n') continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
            high = -1;
        }
    }
    // A digit still waiting here has no partner.
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

// Writes two lowercase digits per byte, keeping leading zeros: 10 becomes "0a".
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xf]);
    }
    return hex;
}

}  // namespace quillfen::test
