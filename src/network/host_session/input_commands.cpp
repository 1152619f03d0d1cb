/*
 * Turns one input packet into a single call on the injector. apply_input_command picks the event
 * from the message type, while the helpers above it turn loosely typed JSON fields into numbers or
 * throw MalformedInputError. Each case converts its values before it calls the injector, so a
 * value refused here leaves nothing injected.
 */
#include "network/host_session/input_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string>

namespace quillfen {
namespace {

// Numbers as the page sends them; true and false count as 1 and 0.
std::optional<double> as_number(const Json& value) {
    // Needs its own branch because is_number() is false for a JSON boolean.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

double coordinate(const Json& data, const char* name) {
    const std::optional<double> number = as_number(member_or(data, name, 0));
    if (!number) throw MalformedInputError(std::string("pointer coordinate \"") + name + "\" is not a number");
    return *number;
}

// A button row's optional position: used only when both coordinates are given.
std::pair<std::optional<double>, std::optional<double>> button_position(const Json& data) {
    // A lone coordinate is ignored without being checked: {"x": "abc"} gives two empty optionals,
    // but with a "y" beside it the same text throws.
    if (!data.contains("x") || !data.contains("y")) return {};
    return {coordinate(data, "x"), coordinate(data, "y")};
}

// Wheel deltas may come as numbers or as text holding a whole number.
double wheel_delta(const Json& data, const char* name) {
    const Json value = member_or(data, name, 0);
    if (const std::optional<double> number = as_number(value)) return *number;
    if (value.is_string()) {
        const std::string text = trim(value.get<std::string>());
        std::string_view digits = text;
        // from_chars reads a leading minus but not a plus, so "+120" is parsed as "120".
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        long long whole = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        // The whole text must be consumed: "12.5" stops at the dot and is refused, as are empty
        // text and a number too large for long long.
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
            return static_cast<double>(whole);
        }
    }
    throw MalformedInputError(std::string("wheel delta \"") + name + "\" is not a whole number");
}

// 0 stands for no key code: null, false, empty text and values of 0 or below.
std::int64_t key_code(const Json& data) {
    const Json value = member_or(data, "keyCode", 0);
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer(), which is true for unsigned values too; clamping keeps a
    // value above INT64_MAX from turning negative.
    if (value.is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
    }
    if (value.is_number_integer()) return std::max<std::int64_t>(0, value.get<std::int64_t>());
    if (value.is_number_float()) {
        // 65.0 gives 65, -0.5 gives 0, and 65.5 falls through to the throw. From 9e18 up the
        // result is INT64_MAX, since casting a double outside the integer's range is undefined.
        const double number = value.get<double>();
        if (number <= 0) return 0;
        // A whole number written with a decimal point is still a key code.
        if (number == std::floor(number)) return number < 9e18 ? static_cast<std::int64_t>(number) : INT64_MAX;
    }
    throw MalformedInputError("key code is not a whole number");
}

}  // namespace

void apply_input_command(MessageType type, const Json& data, InputInjector& injector) {
    if (!data.is_object()) throw std::invalid_argument("packet data is not an object");
    switch (type) {
        case MessageType::MOUSE_MOVE: {
            const double x = coordinate(data, "x");
            injector.mouse_move(x, coordinate(data, "y"));
            return;
        }
        case MessageType::MOUSE_DOWN:
        case MessageType::MOUSE_UP:
        case MessageType::MOUSE_DBLCLICK: {
            const Json button = member_or(data, "button", "left");
            const auto [x, y] = button_position(data);
            if (type == MessageType::MOUSE_DOWN) injector.mouse_down(button, x, y);
            if (type == MessageType::MOUSE_UP) injector.mouse_up(button, x, y);
            if (type == MessageType::MOUSE_DBLCLICK) injector.mouse_dblclick(button, x, y);
            return;
        }
        case MessageType::MOUSE_WHEEL: {
            // The injector takes the vertical delta first.
            const double delta_y = wheel_delta(data, "deltaY");
            injector.mouse_wheel(delta_y, wheel_delta(data, "deltaX"));
            return;
        }
        case MessageType::KEY_DOWN:
        case MessageType::KEY_UP: {
            const std::int64_t vk = key_code(data);
            const Json key = member_or(data, "key", "");
            // The key's text is required only without a key code: with keyCode 65 a "key" that is
            // a number is replaced by empty text, with keyCode 0 it throws.
            if (vk == 0 && !key.is_string()) throw MalformedInputError("key is not text");
            const std::string key_text = key.is_string() ? key.get<std::string>() : std::string();
            if (type == MessageType::KEY_DOWN) injector.key_down(key_text, vk);
            else injector.key_up(key_text, vk);
            return;
        }
        default:
            // A caller's mistake, not bad input: std::logic_error is a base of
            // MalformedInputError, so a handler for the latter does not catch this.
            throw std::logic_error("not an input command");
    }
}

}  // namespace quillfen
