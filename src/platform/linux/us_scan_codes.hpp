#pragma once

#include <cstdint>

namespace quillfen {

// What MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) answers with a US keyboard layout: the set-1 scan
// code without its E0 prefix (so the arrow keys share the number pad's codes); 0 for a code
// that names no key of that layout.
std::uint16_t us_scan_code(std::uint16_t vk);

}  // namespace quillfen
