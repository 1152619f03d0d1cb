/*
 * Lower-cases UTF-8 text by walking it from the front: each step decodes one sequence, maps its
 * code point through a table of runs, appends the result and drops the bytes consumed. Bytes that
 * do not decode still move the walk on by one, so malformed names neither stall it nor fail. The
 * constant table is the only thing the functions share.
 */
#include "core/file_manager/unicode_lower.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace quillfen {
namespace {

// A run from 0x100 to 0x104 with stride 2 would cover 0x100, 0x102 and 0x104 and skip the code
// points between; delta is what turns a covered code point into its lower case.
struct LowerRun {
    char32_t first;
    char32_t last;
    int stride;
    int delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "core/file_manager/unicode_lower_table.inc"
};

static_assert(std::is_sorted(std::begin(kLowerRuns), std::end(kLowerRuns),
                             [](const LowerRun& a, const LowerRun& b) { return a.last < b.first; }));

constexpr char32_t kCapitalIWithDot = 0x0130;  // the one code point whose lower case is two

void append_lower(char32_t c, std::u32string& out) {
    if (c == kCapitalIWithDot) {
        out += U"i\u0307";
        return;
    }
    // Finds the first run that starts after c, which leaves the run before it as the only
    // candidate; this relies on ascending runs that do not overlap.
    const auto run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                      [](char32_t value, const LowerRun& r) { return value < r.first; });
    if (run != std::begin(kLowerRuns)) {
        const LowerRun& r = *std::prev(run);
        if (c <= r.last && (c - r.first) % static_cast<char32_t>(r.stride) == 0) {
            out += static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
            return;
        }
    }
    out += c;
}

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when invalid.
std::size_t decode_one(std::string_view s, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; c = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { length = 3; c = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { length = 4; c = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // The bytes E0 80 AF, for example, give 0x2F, which is below the three-byte minimum of 0x800
    // and so is refused.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::u32string lower_case_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t c = 0;
        std::size_t length = decode_one(utf8, c);
        if (length == 0) {
            // Byte 0xFF becomes U+DCFF; decode_one refuses encoded surrogates, so valid text
            // cannot produce the same value.
            c = 0xDC00 + static_cast<unsigned char>(utf8[0]);
            length = 1;
        }
        append_lower(c, out);
        utf8.remove_prefix(length);
    }
    return out;
}

}  // namespace quillfen
