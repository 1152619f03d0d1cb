#pragma once

#include <cstddef>
#include <cstdint>

// The input records of the Windows SDK (winuser.h), so that the core builds what SendInput takes.
// On Windows they are the SDK's own records and constants; elsewhere the same layout is written
// out here, without a Windows header.
#ifdef _WIN32
#include <windows.h>

namespace quillfen {

using ::HARDWAREINPUT;
using ::INPUT;
using ::KEYBDINPUT;
using ::MOUSEINPUT;

}  // namespace quillfen
#else
namespace quillfen {

struct MOUSEINPUT {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouseData = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t time = 0;
    std::uintptr_t dwExtraInfo = 0;
};

struct KEYBDINPUT {
    std::uint16_t wVk = 0;
    std::uint16_t wScan = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t time = 0;
    std::uintptr_t dwExtraInfo = 0;
};

struct HARDWAREINPUT {
    std::uint32_t uMsg = 0;
    std::uint16_t wParamL = 0;
    std::uint16_t wParamH = 0;
};

struct INPUT {
    std::uint32_t type = 0;
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };

    INPUT() : mi{} {}
};

inline constexpr std::uint32_t INPUT_MOUSE = 0;
inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t INPUT_HARDWARE = 2;

inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;

// One wheel notch, in the units of a wheel record's mouseData.
inline constexpr std::int32_t WHEEL_DELTA = 120;

// MapVirtualKeyW's translation from a virtual-key code to a scan code.
inline constexpr std::uint32_t MAPVK_VK_TO_VSC = 0;

// GetSystemMetrics: the primary monitor's width and height in pixels.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(MOUSEINPUT) == 32 && offsetof(MOUSEINPUT, dwExtraInfo) == 24);
static_assert(sizeof(KEYBDINPUT) == 24 && offsetof(KEYBDINPUT, dwExtraInfo) == 16);
static_assert(sizeof(HARDWAREINPUT) == 8);
static_assert(sizeof(INPUT) == 40 && offsetof(INPUT, mi) == 8 && offsetof(INPUT, ki) == 8);
#else
static_assert(sizeof(MOUSEINPUT) == 24 && sizeof(KEYBDINPUT) == 16);
static_assert(sizeof(INPUT) == 28 && offsetof(INPUT, mi) == 4);
#endif
static_assert(offsetof(KEYBDINPUT, wScan) == 2 && offsetof(KEYBDINPUT, dwFlags) == 4);
static_assert(offsetof(MOUSEINPUT, mouseData) == 8 && offsetof(MOUSEINPUT, dwFlags) == 12);

}  // namespace quillfen
#endif
