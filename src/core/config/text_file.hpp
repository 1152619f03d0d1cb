#pragma once

#include <string>
#include <string_view>

namespace quillfen {

// Both files of the store end their lines the platform's way; readers accept either.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// `text` with each "\n" written as LINE_END.
inline std::string with_platform_line_ends(std::string text) {
    if constexpr (LINE_END == "\n") {
        return text;
    } else {
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            if (c == '\n') {
                out += LINE_END;
            } else {
                out += c;
            }
        }
        return out;
    }
}

}  // namespace quillfen
