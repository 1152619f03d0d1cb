/*
 * Translates viewer events into calls on an input sink. Pointer fractions become desktop pixels
 * through the stored pointer area, so set_pointer_area has to come before moves have an effect.
 * Clicks are built from a move and a button change, and double clicks from two such clicks. Keys
 * go out as virtual keys where one can be resolved and as typed characters otherwise, and system
 * actions are played through the same key path, except locking, which the sink does itself.
 */
#include "core/input_handler/input_injector.hpp"

#include "base/log.hpp"
#include "base/saturate.hpp"
#include "core/input_handler/js_keys.hpp"
#include "core/input_handler/pointer_mapping.hpp"

#include <stdexcept>
#include <thread>

namespace quillfen {
namespace {

const Logger logger("InputInjector");

constexpr auto kDoubleClickPause = std::chrono::milliseconds(50);

// So true presses the middle button and false the left, as do unknown names and numbers.
MouseButton button_of(const Json& button) {
    // JSON true and false stand for 1 and 0, as everywhere in the viewer's data.
    const Json value = button.is_boolean() ? Json(button.get<bool>() ? 1 : 0) : button;
    if (value == "right" || value == 2) return MouseButton::right;
    if (value == "middle" || value == 1) return MouseButton::middle;
    return MouseButton::left;
}

bool has_area(const MonitorRect& rect) { return rect.width > 0 && rect.height > 0; }

}  // namespace

InputInjector::InputInjector(std::unique_ptr<InputSink> sink, Pause pause)
    : sink_(std::move(sink)), pause_(std::move(pause)) {
    // Tests the member, since the parameter has already been moved from.
    if (!sink_) throw std::invalid_argument("the input injector needs an input sink");
}

void InputInjector::pause_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void InputInjector::set_pointer_area(const MonitorRect& monitor, const MonitorRect& virtual_desktop) {
    if (has_area(monitor)) {
        pointer_area_ = monitor;
    } else if (has_area(virtual_desktop)) {
        pointer_area_ = virtual_desktop;
    } else {
        pointer_area_.reset();
    }
}

void InputInjector::mouse_move(double norm_x, double norm_y) {
    // Without an area only the move is dropped; a button press still goes out at the pointer's
    // current position.
    if (!pointer_area_) return;
    const DesktopPixel pixel = desktop_pixel_at(*pointer_area_, norm_x, norm_y);
    sink_->move_pointer(pixel.x, pixel.y);
}

void InputInjector::press_button(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y,
                                 bool down) {
    // The move comes first so that the press lands on the new spot; a lone coordinate is ignored.
    if (norm_x && norm_y) mouse_move(*norm_x, *norm_y);
    sink_->press_button(button_of(button), down);
}

void InputInjector::mouse_down(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y) {
    press_button(button, norm_x, norm_y, true);
}

void InputInjector::mouse_up(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y) {
    press_button(button, norm_x, norm_y, false);
}

void InputInjector::mouse_dblclick(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y) {
    mouse_down(button, norm_x, norm_y);
    mouse_up(button, norm_x, norm_y);
    pause_(kDoubleClickPause);
    mouse_down(button, norm_x, norm_y);
    mouse_up(button, norm_x, norm_y);
}

// Any delta but 0 is a turn, even one that rounds to no whole 120th, as the desktop would
// be told of it.
void InputInjector::turn_wheel(WheelAxis axis, double delta) {
    if (delta == 0) return;
    // With 120 units to a notch, a delta of 180 becomes 1.5 notches, while 0.4 is cut to 0 and
    // still sent as a turn of 0. The cast to double keeps the fraction in the division.
    sink_->turn_wheel(axis, static_cast<double>(saturate_to_int32(delta)) / WHEEL_UNITS_PER_NOTCH);
}

void InputInjector::mouse_wheel(double delta_y, double delta_x) {
    turn_wheel(WheelAxis::vertical, delta_y);
    turn_wheel(WheelAxis::horizontal, delta_x);
}

// The key "a" without a code resolves to the virtual key of A, while "é" resolves to 0 and is
// typed as a character. A name that is neither in the table nor a single code point sends nothing.
void InputInjector::press_key(std::string_view key, std::int64_t vk_code, bool down) {
    const std::int64_t vk = _resolve_vk(key, vk_code);
    if (vk != 0) {
        // Past 16 bits a code is no virtual key, and cutting it down would press some other key.
        if (vk <= 0xFFFF) sink_->press_key(static_cast<std::uint16_t>(vk), down);
        // Also reached for a code past 16 bits, so such an event does not fall back to typing the
        // character.
        return;
    }
    if (const std::optional<char32_t> c = single_code_point(key)) sink_->type_character(*c, down);
}

void InputInjector::key_down(std::string_view key, std::int64_t vk_code) { press_key(key, vk_code, true); }

void InputInjector::key_up(std::string_view key, std::int64_t vk_code) { press_key(key, vk_code, false); }

void InputInjector::trigger_system_action(std::string_view action) {
    if (action == "lock") {
        if (!sink_->lock_session()) logger.warning("Could not lock the workstation");
    } else if (action == "show_desktop") {
        // Meta stays down around the whole press of "d", which resolves to a virtual key and not
        // to typed text, so the desktop sees a key combination.
        key_down("Meta");
        key_down("d");
        key_up("d");
        key_up("Meta");
    } else if (action == "task_manager" || action == "ctrl_alt_del") {
        // Ctrl+Alt+Del itself is reserved to the secure desktop; Ctrl+Shift+Esc opens the task manager.
        key_down("Control");
        key_down("Shift");
        key_down("Escape");
        // Released in reverse order, each key by the name that pressed it, so that no modifier
        // stays held afterwards.
        key_up("Escape");
        key_up("Shift");
        key_up("Control");
    }
}

}  // namespace quillfen
