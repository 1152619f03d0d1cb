#pragma once

#include "platform/virtual_keys.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quillfen {

// The browser's names of keys that type no character, with their virtual keys.
inline constexpr std::array<std::pair<std::string_view, std::uint16_t>, 43> JS_KEY_TO_VK{{
    {"Backspace", VK_BACK},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"Shift", VK_SHIFT},
    {"ShiftLeft", VK_SHIFT},
    {"ShiftRight", VK_SHIFT},
    {"Control", VK_CONTROL},
    {"ControlLeft", VK_CONTROL},
    {"ControlRight", VK_CONTROL},
    {"Alt", VK_MENU},
    {"AltLeft", VK_MENU},
    {"AltRight", VK_MENU},
    {"Pause", VK_PAUSE},
    {"CapsLock", VK_CAPITAL},
    {"Escape", VK_ESCAPE},
    {"Space", VK_SPACE},
    {" ", VK_SPACE},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"End", VK_END},
    {"Home", VK_HOME},
    {"ArrowLeft", VK_LEFT},
    {"ArrowUp", VK_UP},
    {"ArrowRight", VK_RIGHT},
    {"ArrowDown", VK_DOWN},
    {"PrintScreen", VK_SNAPSHOT},
    {"Insert", VK_INSERT},
    {"Delete", VK_DELETE},
    {"Meta", VK_LWIN},
    {"MetaLeft", VK_LWIN},
    {"MetaRight", VK_RWIN},
    {"F1", VK_F1},
    {"F2", VK_F1 + 1},
    {"F3", VK_F1 + 2},
    {"F4", VK_F1 + 3},
    {"F5", VK_F1 + 4},
    {"F6", VK_F1 + 5},
    {"F7", VK_F1 + 6},
    {"F8", VK_F1 + 7},
    {"F9", VK_F1 + 8},
    {"F10", VK_F1 + 9},
    {"F11", VK_F1 + 10},
    {"F12", VK_F12},
}};

// The virtual key of a viewer's key: a key code above 0 as it is (the browser's key codes are
// virtual-key codes), else the key's name in JS_KEY_TO_VK, else the code of a single letter or
// digit in upper case; 0 when none applies.
std::int64_t _resolve_vk(std::string_view key, std::int64_t vk_code);

// The one code point that `utf8` holds, or nullopt when it holds none, several or invalid UTF-8.
std::optional<char32_t> single_code_point(std::string_view utf8);

}  // namespace quillfen
