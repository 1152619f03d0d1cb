/*
 * Builds the INPUT structures for mouse, wheel, key and text events; sending them is left to the
 * caller. Two small helpers fill in a zeroed mouse or keyboard record, and the public functions
 * work out the flags and numbers that go in it.
 */
#include "platform/windows/input_records.hpp"

#include "base/saturate.hpp"

#include <cmath>

namespace quillfen {
namespace {

constexpr double kAbsoluteSteps = 65536.0;

INPUT mouse_record(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
}

INPUT keyboard_record(WORD vk, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

LONG absolute_coordinate(int pixel, int desktop_start, int desktop_length) {
    // Doubles keep the subtraction from overflowing. On a desktop 1920 wide starting at 0, pixel 0
    // gives 0.5 * 65536 / 1920 = 17.07, so 17, and pixel 1919 gives 65518. The length must not be
    // 0.
    const double from_start = static_cast<double>(pixel) - desktop_start + 0.5;
    return saturate_to_int32(std::floor(from_start * kAbsoluteSteps / desktop_length));
}

}  // namespace

INPUT pointer_record(int x, int y, const MonitorRect& virtual_desktop) {
    INPUT input = mouse_record(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
    input.mi.dx = absolute_coordinate(x, virtual_desktop.left, virtual_desktop.width);
    input.mi.dy = absolute_coordinate(y, virtual_desktop.top, virtual_desktop.height);
    return input;
}

INPUT button_record(MouseButton button, bool down) {
    switch (button) {
        case MouseButton::right:
            return mouse_record(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
        case MouseButton::middle:
            return mouse_record(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP);
        case MouseButton::left:
            // Left shares the return below, so every path yields a record.
            break;
    }
    return mouse_record(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
}

INPUT wheel_record(WheelAxis axis, double notches) {
    INPUT input = mouse_record(axis == WheelAxis::vertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL);
    input.mi.mouseData = static_cast<DWORD>(wheel_units(notches));
    return input;
}

INPUT key_record(std::uint16_t virtual_key, bool down) {
    const auto scan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    // KEYEVENTF_SCANCODE is not set, so the virtual key names the key and the scan code only goes
    // along with it.
    return keyboard_record(virtual_key, scan, down ? 0 : KEYEVENTF_KEYUP);
}

std::vector<INPUT> character_records(char32_t code_point, bool down) {
    const DWORD flags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    // Tested before the 16-bit case, which would otherwise send a lone surrogate as a character.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) return {};
    if (code_point <= 0xFFFF) return {keyboard_record(0, static_cast<WORD>(code_point), flags)};
    // U+1F600 leaves 0xF600: the upper bits, 0x3D, give 0xD83D and the low ten, 0x200, give
    // 0xDE00. The high half must come first.
    const char32_t offset = code_point - 0x10000;
    return {keyboard_record(0, static_cast<WORD>(0xD800 + (offset >> 10)), flags),
            keyboard_record(0, static_cast<WORD>(0xDC00 + (offset & 0x3FF)), flags)};
}

}  // namespace quillfen
