/*
 * Reads the /proc/self/exe link with the overload that reports failure without throwing.
 */
#include "platform/executable_path.hpp"

#include <system_error>

namespace quillfen {

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace quillfen
