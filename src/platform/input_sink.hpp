#pragma once

#include "base/saturate.hpp"

#include <cmath>
#include <cstdint>
#include <memory>

namespace quillfen {

enum class MouseButton { left, right, middle };
enum class WheelAxis { vertical, horizontal };

// Both desktops count wheel turns in 120ths of a notch.
inline constexpr int WHEEL_UNITS_PER_NOTCH = 120;

// `notches` in 120ths, to the nearest one, held within 32 bits.
inline std::int32_t wheel_units(double notches) {
    return saturate_to_int32(std::round(notches * WHEEL_UNITS_PER_NOTCH));
}

// The desktop's synthetic input, in the desktop's own terms. Each call inserts its input at
// once, in call order. One sink is used from one thread at a time.
class InputSink {
public:
    virtual ~InputSink() = default;

    // Puts the pointer on pixel (x, y) of the virtual desktop (all monitors, in the coordinates
    // the screen grabber reports them in; negative left of or above the primary monitor). A
    // pixel beyond the desktop goes as far as the desktop lets the pointer go.
    virtual void move_pointer(int x, int y) = 0;

    virtual void press_button(MouseButton button, bool down) = 0;

    // Turns the wheel by `notches`, parts of a notch included (a smooth wheel sends those).
    // Positive turns away from the user on the vertical axis, to the right on the horizontal one.
    virtual void turn_wheel(WheelAxis axis, double notches) = 0;

    // The key a Windows virtual-key code names, such as 0x41 for A or VK_RETURN.
    virtual void press_key(std::uint16_t virtual_key, bool down) = 0;

    // Types one Unicode character as text, whatever keys the keyboard has.
    virtual void type_character(char32_t code_point, bool down) = 0;

    // True when locking the session has been started (it completes on its own).
    virtual bool lock_session() = 0;
};

// The sink of this machine's desktop. Never nullptr: without a desktop to reach it inserts
// nothing (and still locks the session where that needs no desktop) and says so once in the
// log. On Windows making it also makes the process DPI aware, so that every size read after it
// is in real pixels.
std::unique_ptr<InputSink> make_input_sink();

}  // namespace quillfen
