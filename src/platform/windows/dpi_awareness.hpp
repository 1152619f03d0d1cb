#pragma once

namespace quillfen {

// Which call made the process DPI aware.
enum class DpiAwareness {
    per_monitor,  // SetProcessDpiAwareness(2) could be called
    system,       // only SetProcessDPIAware() was there
    unchanged,    // neither exists
};

// Makes the whole process per-monitor DPI aware, or at least system DPI aware; never fails.
// Sizes read before it are scaled ones on a scaled display.
DpiAwareness make_process_dpi_aware();

}  // namespace quillfen
