#include "platform/home_directory.hpp"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

namespace quillfen {

std::filesystem::path home_directory() {
    // USERPROFILE is what the user's own programs see; the shell's answer when it is unset.
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return profile;
    PWSTR folder = nullptr;
    std::filesystem::path home;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) home = folder;
    CoTaskMemFree(folder);
    return home;
}

}  // namespace quillfen
