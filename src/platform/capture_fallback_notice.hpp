#pragma once

#include <mutex>

namespace quillfen {

// The warning that the viewer sees the privacy screen, because this system cannot keep the
// overlay out of the screen capture. An overlay service holds one, so the program says it the
// first time only, however often the privacy screen is switched on. Safe from any thread.
class CaptureFallbackNotice {
public:
    void log_once();

private:
    std::once_flag once_;
};

}  // namespace quillfen
