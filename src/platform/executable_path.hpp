#pragma once

#include <filesystem>

namespace quillfen {

// The running program's own file, links resolved; empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace quillfen
