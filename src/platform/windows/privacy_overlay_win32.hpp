#pragma once

#include "platform/privacy_overlay.hpp"

#include <windows.h>

#include <functional>
#include <memory>

namespace quillfen {

// Sets a window's display affinity as SetWindowDisplayAffinity does; false when the system
// refuses (before Windows 10 2004 it knows no exclusion from capture).
using DisplayAffinitySetter = std::function<bool(HWND window, DWORD affinity)>;

// The overlay service whose windows ask `set_affinity` to be left out of the screen capture,
// and warn once per service when that is refused.
std::unique_ptr<PrivacyOverlay> open_privacy_overlay_win32(DisplayAffinitySetter set_affinity);

}  // namespace quillfen
