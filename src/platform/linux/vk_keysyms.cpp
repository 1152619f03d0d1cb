/*
 * Produces X keysyms by two independent routes, one starting from a Windows virtual key and one
 * from a Unicode character. Both first try ranges in which code and keysym run in parallel, then
 * handle the exceptions, one through a linear table search and the other through a switch. Both
 * answer 0 when nothing fits, and neither keeps any state.
 */
#include "platform/linux/vk_keysyms.hpp"

#include "platform/virtual_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace quillfen {
namespace {

// Keys outside the letter, digit, number pad and function key ranges, which follow below.
constexpr std::pair<std::uint16_t, std::uint32_t> kNamedKeys[] = {
    {VK_BACK, XK_BackSpace},
    {VK_TAB, XK_Tab},
    {VK_CLEAR, XK_Clear},
    {VK_RETURN, XK_Return},
    {VK_SHIFT, XK_Shift_L},
    {VK_CONTROL, XK_Control_L},
    {VK_MENU, XK_Alt_L},
    {VK_PAUSE, XK_Pause},
    {VK_CAPITAL, XK_Caps_Lock},
    {VK_ESCAPE, XK_Escape},
    {VK_SPACE, XK_space},
    {VK_PRIOR, XK_Prior},
    {VK_NEXT, XK_Next},
    {VK_END, XK_End},
    {VK_HOME, XK_Home},
    {VK_LEFT, XK_Left},
    {VK_UP, XK_Up},
    {VK_RIGHT, XK_Right},
    {VK_DOWN, XK_Down},
    {VK_SELECT, XK_Select},
    {VK_PRINT, XK_Print},
    {VK_EXECUTE, XK_Execute},
    {VK_SNAPSHOT, XK_Print},
    {VK_INSERT, XK_Insert},
    {VK_DELETE, XK_Delete},
    {VK_HELP, XK_Help},
    {VK_LWIN, XK_Super_L},
    {VK_RWIN, XK_Super_R},
    {VK_APPS, XK_Menu},
    {VK_SLEEP, XF86XK_Sleep},
    {VK_MULTIPLY, XK_KP_Multiply},
    {VK_ADD, XK_KP_Add},
    {VK_SEPARATOR, XK_KP_Separator},
    {VK_SUBTRACT, XK_KP_Subtract},
    {VK_DECIMAL, XK_KP_Decimal},
    {VK_DIVIDE, XK_KP_Divide},
    {VK_NUMLOCK, XK_Num_Lock},
    {VK_SCROLL, XK_Scroll_Lock},
    {VK_LSHIFT, XK_Shift_L},
    {VK_RSHIFT, XK_Shift_R},
    {VK_LCONTROL, XK_Control_L},
    {VK_RCONTROL, XK_Control_R},
    {VK_LMENU, XK_Alt_L},
    {VK_RMENU, XK_Alt_R},
    {VK_BROWSER_BACK, XF86XK_Back},
    {VK_BROWSER_FORWARD, XF86XK_Forward},
    {VK_BROWSER_REFRESH, XF86XK_Refresh},
    {VK_BROWSER_STOP, XF86XK_Stop},
    {VK_BROWSER_SEARCH, XF86XK_Search},
    {VK_BROWSER_FAVORITES, XF86XK_Favorites},
    {VK_BROWSER_HOME, XF86XK_HomePage},
    {VK_VOLUME_MUTE, XF86XK_AudioMute},
    {VK_VOLUME_DOWN, XF86XK_AudioLowerVolume},
    {VK_VOLUME_UP, XF86XK_AudioRaiseVolume},
    {VK_MEDIA_NEXT_TRACK, XF86XK_AudioNext},
    {VK_MEDIA_PREV_TRACK, XF86XK_AudioPrev},
    {VK_MEDIA_STOP, XF86XK_AudioStop},
    {VK_MEDIA_PLAY_PAUSE, XF86XK_AudioPlay},
    {VK_LAUNCH_MAIL, XF86XK_Mail},
    {VK_OEM_1, XK_semicolon},
    {VK_OEM_PLUS, XK_equal},
    {VK_OEM_COMMA, XK_comma},
    {VK_OEM_MINUS, XK_minus},
    {VK_OEM_PERIOD, XK_period},
    {VK_OEM_2, XK_slash},
    {VK_OEM_3, XK_grave},
    {VK_OEM_4, XK_bracketleft},
    {VK_OEM_5, XK_backslash},
    {VK_OEM_6, XK_bracketright},
    {VK_OEM_7, XK_apostrophe},
    {VK_OEM_102, XK_less},
};


}  // namespace

std::uint32_t keysym_for_virtual_key(std::uint16_t vk) {
    if (vk >= VK_0 && vk <= VK_9) return XK_0 + (vk - VK_0);
    // The offset is added to the lowercase XK_a, so VK_C yields XK_c.
    if (vk >= VK_A && vk <= VK_Z) return XK_a + (vk - VK_A);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return XK_KP_0 + (vk - VK_NUMPAD0);
    // X numbers these function keys without a gap, so VK_F24 becomes XK_F1 + 23, which is XK_F24.
    if (vk >= VK_F1 && vk <= VK_F24) return XK_F1 + (vk - VK_F1);
    const auto* named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                     [vk](const auto& entry) { return entry.first == vk; });
    return named == std::end(kNamedKeys) ? 0 : named->second;
}

// The order of the tests matters: printable Latin-1 returns first, the switch takes the control
// characters that have a key, and the last check turns away what remains below 0x100 before the
// Unicode rule applies.
std::uint32_t keysym_for_character(char32_t c) {
    // Latin-1's printable characters are their own keysyms; the rest of Unicode has its own range.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    switch (c) {
        case U'\b':
            return XK_BackSpace;
        case U'\t':
            return XK_Tab;
        // Either line ending character gives Return, so passing both halves of a CR LF pair gives
        // it twice.
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\x1B':
            return XK_Escape;
        // U+007F lies just past the first range's end at 0x7E, so it gets as far as this case.
        case U'\x7F':
            return XK_Delete;
        default:
            break;
    }
    // Below 0x100 only control characters are left by now: those without a case above, and 0x80 to
    // 0x9F.
    if (c < 0x100 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    // X keysyms for Unicode are the code point plus 0x01000000, so U+20AC becomes 0x010020AC. With
    // c at most 0x10FFFF, its bits never reach the marker bit.
    return 0x01000000 | c;
}

}  // namespace quillfen
