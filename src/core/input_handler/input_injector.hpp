#pragma once

#include "base/json.hpp"
#include "platform/desktop_geometry.hpp"
#include "platform/input_sink.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quillfen {

// Turns the viewer's pointer, wheel and key events and its system actions into the desktop's
// input. Pointer positions are fractions of the picture the viewer shows: of the captured
// monitor once set_pointer_area names it, else of the whole virtual desktop. Used from one
// thread (the host engine's); construction excepted, which happens at start-up.
class InputInjector {
public:
    // Blocks the calling thread for a while; the double click's pause between its two clicks.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // Throws std::invalid_argument when `sink` is null.
    explicit InputInjector(std::unique_ptr<InputSink> sink, Pause pause = pause_thread);

    // From now on pointer fractions address `monitor`, which lies within `virtual_desktop`
    // (both as the capture engine reports them). A monitor without area puts back the whole
    // desktop. Until an area with pixels is named, pointer moves are dropped: start-up names the
    // capture engine's before any input is taken.
    void set_pointer_area(const MonitorRect& monitor, const MonitorRect& virtual_desktop);

    // An absolute move; fractions outside 0-1 address points beyond the picture's edges.
    void mouse_move(double norm_x, double norm_y);

    // "right" or 2 is the right button, "middle" or 1 the middle one, anything else the left.
    // With both coordinates, moves there first.
    void mouse_down(const Json& button = "left", std::optional<double> norm_x = {}, std::optional<double> norm_y = {});
    void mouse_up(const Json& button = "left", std::optional<double> norm_x = {}, std::optional<double> norm_y = {});
    // Down, up, a 50 ms pause, down, up.
    void mouse_dblclick(const Json& button = "left", std::optional<double> norm_x = {},
                        std::optional<double> norm_y = {});

    // Wheel turns in 120ths of a notch, rounded toward zero; positive delta_y turns away from
    // the user, positive delta_x to the right.
    void mouse_wheel(double delta_y, double delta_x = 0);

    // A key by its virtual key (`vk_code` above 0, or resolved from the browser's `key` name),
    // else the one character `key` holds as typed text; anything else does nothing.
    void key_down(std::string_view key, std::int64_t vk_code = 0);
    void key_up(std::string_view key, std::int64_t vk_code = 0);

    // "lock", "show_desktop", "task_manager" or "ctrl_alt_del"; other actions do nothing.
    void trigger_system_action(std::string_view action);

    static void pause_thread(std::chrono::milliseconds duration);

private:
    void press_button(const Json& button, std::optional<double> norm_x, std::optional<double> norm_y, bool down);
    void press_key(std::string_view key, std::int64_t vk_code, bool down);
    void turn_wheel(WheelAxis axis, double delta);

    std::unique_ptr<InputSink> sink_;
    Pause pause_;
    std::optional<MonitorRect> pointer_area_;
};

}  // namespace quillfen
