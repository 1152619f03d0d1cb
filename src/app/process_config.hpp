#pragma once

#include "core/config/app_config.hpp"

#include <filesystem>

namespace quillfen {

// The settings store in `config_dir` as the program runs it: the permanent password sealed
// by this platform's protector, failures printed to standard output.
AppConfig make_config_store(const std::filesystem::path& config_dir);

// The process-wide store, in ".quillfen" of the user's home directory. Made on the first
// call, which the program's start-up makes before it hands the store to the other threads.
AppConfig& process_config();

}  // namespace quillfen
