#pragma once

#include "platform/desktop_geometry.hpp"
#include "platform/input_sink.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

// The SendInput records of the sink's calls.
namespace quillfen {

// An absolute move to pixel (x, y) of `virtual_desktop` (which has pixels), on Windows' scale
// of 0-65535 across the virtual desktop. The number aims at the pixel's centre, so that
// Windows' rounding lands on that pixel and not on its neighbour; pixels beyond the desktop
// give numbers beyond the scale, held within 32 bits.
INPUT pointer_record(int x, int y, const MonitorRect& virtual_desktop);

INPUT button_record(MouseButton button, bool down);

// The turn in WHEEL_DELTA units (120 a notch), negative ones in two's complement.
INPUT wheel_record(WheelAxis axis, double notches);

// The key with its scan code from MapVirtualKeyW, as a keyboard's own press carries one.
INPUT key_record(std::uint16_t virtual_key, bool down);

// The character as KEYEVENTF_UNICODE text: one record, or past 16 bits its UTF-16 surrogate
// pair, the way Windows' own text input delivers it. Nothing for a code point that is no
// character (a surrogate, or beyond Unicode).
std::vector<INPUT> character_records(char32_t code_point, bool down);

}  // namespace quillfen
