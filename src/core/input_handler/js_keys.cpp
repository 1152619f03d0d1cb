#include "core/input_handler/js_keys.hpp"

#include <algorithm>

namespace quillfen {
namespace {

// The upper-case form of `c` when that is one letter A-Z or digit: ASCII letters and digits,
// and the only two other characters whose upper case is a Latin capital (dotless i, long s).
std::optional<std::uint16_t> upper_case_letter_or_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<std::uint16_t>(c);
    if (c >= U'A' && c <= U'Z') return static_cast<std::uint16_t>(c);
    if (c >= U'a' && c <= U'z') return static_cast<std::uint16_t>(c - U'a' + U'A');
    if (c == U'\u0131') return std::uint16_t{'I'};
    if (c == U'\u017F') return std::uint16_t{'S'};
    return std::nullopt;
}

}  // namespace

std::int64_t _resolve_vk(std::string_view key, std::int64_t vk_code) {
    if (vk_code > 0) return vk_code;
    const auto named = std::find_if(JS_KEY_TO_VK.begin(), JS_KEY_TO_VK.end(),
                                    [key](const auto& entry) { return entry.first == key; });
    if (named != JS_KEY_TO_VK.end()) return named->second;
    if (const auto c = single_code_point(key)) {
        if (const auto vk = upper_case_letter_or_digit(*c)) return *vk;
    }
    return 0;
}

std::optional<char32_t> single_code_point(std::string_view utf8) {
    if (utf8.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        length = 1, c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (utf8.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode are no characters.
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

}  // namespace quillfen
