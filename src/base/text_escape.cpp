#include "base/text_escape.hpp"

#include <cstdio>

namespace quillfen {

std::string escape_control_characters(std::string_view text, Backslash backslash) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += backslash == Backslash::escaped ? "\\\\" : "\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string loggable(std::string_view text, std::size_t max_bytes, Backslash backslash) {
    if (text.size() <= max_bytes) return escape_control_characters(text, backslash);
    std::size_t cut = max_bytes;
    // Back up to the start of a UTF-8 character so the cut never splits one.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return escape_control_characters(text.substr(0, cut), backslash) + "...";
}

}  // namespace quillfen
