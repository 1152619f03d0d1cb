/*
 * Tries a non-empty HOME, then the real user id's password entry, and answers an empty path when
 * both fail.
 */
#include "platform/home_directory.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace quillfen {

std::filesystem::path home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        // pw_dir points into `buffer`, so the path takes its copy before that is freed.
        return found->pw_dir;
    }
    return {};
}

}  // namespace quillfen
