#include "core/input_handler/input_injector.hpp"

#include "base/log.hpp"
#include "core/input_handler/js_keys.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

const Logger logger("InputInjector");

constexpr double kAbsoluteRange = 65535.0;
constexpr auto kDoubleClickPause = std::chrono::milliseconds(50);

// Rounds toward zero; values beyond 32 bits stop at its ends instead of wrapping.
std::int32_t saturate(double value) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (std::isnan(value)) return 0;
    if (value <= Limits::min()) return Limits::min();
    if (value >= Limits::max()) return Limits::max();
    return static_cast<std::int32_t>(value);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The absolute coordinate, across the virtual desktop's axis, of a fraction of the captured
// monitor's axis. The monitor pixel is the one the fraction would reach if the monitor were
// the whole desktop; the coordinate aims at that pixel's centre, so that the desktop's own
// rounding lands on it and not on its neighbour on the next monitor.
std::int32_t map_axis(double fraction, int start, int length, int desktop_start, int desktop_length) {
    const std::int64_t on_monitor = saturate(fraction * kAbsoluteRange);
    const std::int64_t pixel = std::int64_t{start} - desktop_start + floor_div(on_monitor * length, 65536);
    return saturate(std::floor((static_cast<double>(pixel) + 0.5) * 65536.0 / desktop_length));
}

enum class Button { left, right, middle };

Button button_of(const Json& button) {
    // JSON true and false stand for 1 and 0, as everywhere in the viewer's data.
    const Json value = button.is_boolean() ? Json(button.get<bool>() ? 1 : 0) : button;
    if (value == "right" || value == 2) return Button::right;
    if (value == "middle" || value == 1) return Button::middle;
    return Button::left;
}

std::uint32_t button_flag(Button button, bool down) {
    switch (button) {
        case Button::right:
            return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case Button::middle:
            return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
        case Button::left:
            break;
    }
    return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
}

INPUT mouse_input(std::uint32_t flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
}

INPUT keyboard_input(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki = KEYBDINPUT{};
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

bool has_area(const MonitorRect& rect) { return rect.width > 0 && rect.height > 0; }

}  // namespace

InputInjector::InputInjector(std::unique_ptr<InputSink> sink, Pause pause)
    : sink_(std::move(sink)), pause_(std::move(pause)) {
    if (!sink_) throw std::invalid_argument("the input injector needs an input sink");
    sink_->set_dpi_awareness();
    screen_width_ = sink_->system_metrics(SM_CXSCREEN);
    screen_height_ = sink_->system_metrics(SM_CYSCREEN);
}

void InputInjector::pause_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void InputInjector::set_pointer_area(const MonitorRect& monitor, const MonitorRect& virtual_desktop) {
    if (has_area(monitor) && has_area(virtual_desktop)) {
        pointer_monitor_ = monitor;
        virtual_desktop_ = virtual_desktop;
    } else {
        pointer_monitor_.reset();
    }
}

// Along an axis where the monitor is the whole desktop the numbers are exactly fraction x 65535.
std::int32_t InputInjector::absolute_x(double fraction) const {
    const MonitorRect* m = pointer_monitor_ ? &*pointer_monitor_ : nullptr;
    if (!m || (m->left == virtual_desktop_.left && m->width == virtual_desktop_.width)) {
        return saturate(fraction * kAbsoluteRange);
    }
    return map_axis(fraction, m->left, m->width, virtual_desktop_.left, virtual_desktop_.width);
}

std::int32_t InputInjector::absolute_y(double fraction) const {
    const MonitorRect* m = pointer_monitor_ ? &*pointer_monitor_ : nullptr;
    if (!m || (m->top == virtual_desktop_.top && m->height == virtual_desktop_.height)) {
        return saturate(fraction * kAbsoluteRange);
    }
    return map_axis(fraction, m->top, m->height, virtual_desktop_.top, virtual_desktop_.height);
}

void InputInjector::send(std::span<const INPUT> inputs) { sink_->send_input(inputs); }

void InputInjector::mouse_move(double norm_x, double norm_y) {
    INPUT input = mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
    input.mi.dx = absolute_x(norm_x);
    input.mi.dy = absolute_y(norm_y);
    send({&input, 1});
}

void InputInjector::send_button(const Json& button, std::optional<double> norm_x,
                                       std::optional<double> norm_y, bool down) {
    if (norm_x && norm_y) mouse_move(*norm_x, *norm_y);
    const INPUT input = mouse_input(button_flag(button_of(button), down));
    send({&input, 1});
}

void InputInjector::mouse_down(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y) {
    send_button(button, norm_x, norm_y, true);
}

void InputInjector::mouse_up(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y) {
    send_button(button, norm_x, norm_y, false);
}

void InputInjector::mouse_dblclick(const Json& button, std::optional<double> norm_x,
                                          std::optional<double> norm_y) {
    mouse_down(button, norm_x, norm_y);
    mouse_up(button, norm_x, norm_y);
    pause_(kDoubleClickPause);
    mouse_down(button, norm_x, norm_y);
    mouse_up(button, norm_x, norm_y);
}

void InputInjector::mouse_wheel(double delta_y, double delta_x) {
    if (delta_y != 0) {
        INPUT input = mouse_input(MOUSEEVENTF_WHEEL);
        input.mi.mouseData = static_cast<std::uint32_t>(saturate(delta_y));
        send({&input, 1});
    }
    if (delta_x != 0) {
        INPUT input = mouse_input(MOUSEEVENTF_HWHEEL);
        input.mi.mouseData = static_cast<std::uint32_t>(saturate(delta_x));
        send({&input, 1});
    }
}

void InputInjector::send_key(std::string_view key, std::int64_t vk_code, std::uint32_t flags) {
    const std::int64_t vk = _resolve_vk(key, vk_code);
    if (vk != 0) {
        // Past 16 bits a code is no virtual key, and cutting it down would press some other key.
        if (vk > 0xFFFF) return;
        const auto code = static_cast<std::uint16_t>(vk);
        const auto scan = static_cast<std::uint16_t>(sink_->map_virtual_key(code, MAPVK_VK_TO_VSC));
        const INPUT input = keyboard_input(code, scan, flags);
        send({&input, 1});
        return;
    }
    const std::optional<char32_t> c = single_code_point(key);
    if (!c) return;
    flags |= KEYEVENTF_UNICODE;
    if (*c <= 0xFFFF) {
        const INPUT input = keyboard_input(0, static_cast<std::uint16_t>(*c), flags);
        send({&input, 1});
        return;
    }
    // A character beyond 16 bits goes as its UTF-16 surrogate pair, the way Windows' own text
    // input delivers it.
    const char32_t offset = *c - 0x10000;
    const INPUT pair[] = {keyboard_input(0, static_cast<std::uint16_t>(0xD800 + (offset >> 10)), flags),
                          keyboard_input(0, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)), flags)};
    send(pair);
}

void InputInjector::key_down(std::string_view key, std::int64_t vk_code) { send_key(key, vk_code, 0); }

void InputInjector::key_up(std::string_view key, std::int64_t vk_code) {
    send_key(key, vk_code, KEYEVENTF_KEYUP);
}

void InputInjector::trigger_system_action(std::string_view action) {
    if (action == "lock") {
        if (!sink_->lock_workstation()) logger.warning("Could not lock the workstation");
    } else if (action == "show_desktop") {
        key_down("Meta");
        key_down("d");
        key_up("d");
        key_up("Meta");
    } else if (action == "task_manager" || action == "ctrl_alt_del") {
        // Ctrl+Alt+Del itself is reserved to the secure desktop; Ctrl+Shift+Esc opens the task manager.
        key_down("Control");
        key_down("Shift");
        key_down("Escape");
        key_up("Escape");
        key_up("Shift");
        key_up("Control");
    }
}

}  // namespace quillfen
