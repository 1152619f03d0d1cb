#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace quillfen {

// A std::system_error for GetLastError() (or `code`), with `what` naming the operation.
inline std::system_error last_win32_error(const std::string& what, DWORD code = GetLastError()) {
    return {static_cast<int>(code), std::system_category(), what};
}

}  // namespace quillfen
