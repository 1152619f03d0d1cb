#pragma once

#include <string>
#include <string_view>

namespace quillfen {

// UTF-8 to UTF-16 and back, as the W functions take and give text. Invalid sequences become
// U+FFFD rather than failing: the text is shown or stored, never interpreted.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace quillfen
