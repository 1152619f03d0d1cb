#pragma once

#include <filesystem>

namespace quillfen {

// The host program: the embedded relay, the host engine, the local web server, the console
// report and the main window (or the default browser and the console), in that order. Returns
// the process's exit status once the window is closed or the console interrupted.
int run_quillfen(const std::filesystem::path& base_dir);

}  // namespace quillfen
