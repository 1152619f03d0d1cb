#pragma once

#include <filesystem>

namespace quillfen {

// The user's home directory: HOME when set, otherwise the account's entry.
std::filesystem::path home_directory();

}  // namespace quillfen
