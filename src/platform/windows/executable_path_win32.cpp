/*
 * Finds the full path of the running program, or an empty path when Windows gives none.
 */
#include "platform/executable_path.hpp"

#include <windows.h>

#include <string>

namespace quillfen {

std::filesystem::path executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A cut-short path reports the whole buffer size as its length; the six tries go from 260
        // to 8320 units.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
    return {};
}

}  // namespace quillfen
