/*
 * Converts between UTF-8 and UTF-16 in two calls each: the first measures, the second fills a
 * string of just that size. Empty text returns early, because the system calls reject a length of
 * zero.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace quillfen {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > INT_MAX) throw std::length_error("text too long to convert");
    const int size = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), units);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // One UTF-16 unit becomes at most three UTF-8 bytes, so this limit keeps the byte count within
    // an int.
    if (utf16.size() > INT_MAX / 4) throw std::length_error("text too long to convert");
    const int size = static_cast<int>(utf16.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace quillfen
