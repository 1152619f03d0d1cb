#pragma once

#include "core/config/app_config.hpp"

#include <filesystem>

namespace quillfen {

// The settings store in `config_dir` as the program runs it: the permanent password sealed
// by this platform's protector, failures printed to standard output.
AppConfig make_config_store(const std::filesystem::path& config_dir);

// Where the program keeps its store: ".quillfen" in the user's home directory.
std::filesystem::path user_config_dir();

}  // namespace quillfen
