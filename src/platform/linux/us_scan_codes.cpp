/*
 * Answers for a virtual-key code through a chain of cases: letters, digits, number pad and
 * function keys are found by arithmetic or by an index into a small table, and the rest by a
 * linear search through a table of pairs. The tables are compile-time constants and nothing is
 * kept between calls, so a result depends on the argument alone.
 */
#include "platform/linux/us_scan_codes.hpp"

#include "platform/virtual_keys.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quillfen {
namespace {

// Letters in virtual-key order, A to Z.
constexpr std::uint16_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Number pad 0 to 9.
constexpr std::uint16_t kNumberPad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

// F13 to F24 (F1-F10 and F11-F12 are runs of their own).
constexpr std::uint16_t kHighFunctionKeys[12] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                                 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};

// Several keys share one code, for example VK_SHIFT and VK_LSHIFT at 0x2A or VK_PAUSE and
// VK_NUMLOCK at 0x45, so the table cannot be turned round to find a key from its code.
constexpr std::pair<std::uint16_t, std::uint16_t> kOtherKeys[] = {
    {VK_BACK, 0x0E},     {VK_TAB, 0x0F},       {VK_CLEAR, 0x4C},     {VK_RETURN, 0x1C},     {VK_SHIFT, 0x2A},
    {VK_CONTROL, 0x1D},  {VK_MENU, 0x38},      {VK_PAUSE, 0x45},     {VK_CAPITAL, 0x3A},    {VK_ESCAPE, 0x01},
    {VK_SPACE, 0x39},    {VK_PRIOR, 0x49},     {VK_NEXT, 0x51},      {VK_END, 0x4F},        {VK_HOME, 0x47},
    {VK_LEFT, 0x4B},     {VK_UP, 0x48},        {VK_RIGHT, 0x4D},     {VK_DOWN, 0x50},       {VK_SNAPSHOT, 0x54},
    {VK_INSERT, 0x52},   {VK_DELETE, 0x53},    {VK_LWIN, 0x5B},      {VK_RWIN, 0x5C},       {VK_APPS, 0x5D},
    {VK_SLEEP, 0x5F},    {VK_MULTIPLY, 0x37},  {VK_ADD, 0x4E},       {VK_SUBTRACT, 0x4A},   {VK_DECIMAL, 0x53},
    {VK_DIVIDE, 0x35},   {VK_NUMLOCK, 0x45},   {VK_SCROLL, 0x46},    {VK_LSHIFT, 0x2A},     {VK_RSHIFT, 0x36},
    {VK_LCONTROL, 0x1D}, {VK_RCONTROL, 0x1D},  {VK_LMENU, 0x38},     {VK_RMENU, 0x38},      {VK_OEM_1, 0x27},
    {VK_OEM_PLUS, 0x0D}, {VK_OEM_COMMA, 0x33}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35},
    {VK_OEM_3, 0x29},    {VK_OEM_4, 0x1A},     {VK_OEM_5, 0x2B},     {VK_OEM_6, 0x1B},      {VK_OEM_7, 0x28},
    {VK_OEM_102, 0x56},
    // Keys whose scan codes come with an E0 prefix, which MapVirtualKeyW leaves off.
    {VK_BROWSER_BACK, 0x6A}, {VK_BROWSER_FORWARD, 0x69}, {VK_BROWSER_REFRESH, 0x67}, {VK_BROWSER_STOP, 0x68},
    {VK_BROWSER_SEARCH, 0x65}, {VK_BROWSER_FAVORITES, 0x66}, {VK_BROWSER_HOME, 0x32}, {VK_VOLUME_MUTE, 0x20},
    {VK_VOLUME_DOWN, 0x2E}, {VK_VOLUME_UP, 0x30}, {VK_MEDIA_NEXT_TRACK, 0x19}, {VK_MEDIA_PREV_TRACK, 0x10},
    {VK_MEDIA_STOP, 0x24}, {VK_MEDIA_PLAY_PAUSE, 0x22}, {VK_LAUNCH_MAIL, 0x6C},
};

}  // namespace

std::uint16_t us_scan_code(std::uint16_t vk) {
    // The letter keys are consecutive, so the distance from VK_A is the index: VK_C gives
    // kLetters[2], which is 0x2E.
    if (vk >= VK_A && vk <= VK_Z) return kLetters[vk - VK_A];
    // 1 to 9 are 0x02 to 0x0A, and 0 follows 9.
    if (vk == VK_0) return 0x0B;
    // VK_0 was answered above, so the distance is at least 1: VK_5 gives 0x02 + 4 = 0x06.
    if (vk > VK_0 && vk <= VK_9) return static_cast<std::uint16_t>(0x02 + (vk - VK_0 - 1));
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return kNumberPad[vk - VK_NUMPAD0];
    // F1 to F10 run from 0x3B to 0x3B + 9 = 0x44. F11 cannot continue the run, because 0x45
    // belongs to Num Lock.
    if (vk >= VK_F1 && vk < VK_F1 + 10) return static_cast<std::uint16_t>(0x3B + (vk - VK_F1));
    if (vk == VK_F1 + 10) return 0x57;
    if (vk == VK_F12) return 0x58;
    // VK_F13 lands on index 0 and VK_F24 on index 11, the last of the twelve entries.
    if (vk > VK_F12 && vk <= VK_F24) return kHighFunctionKeys[vk - VK_F12 - 1];
    const auto* other = std::find_if(std::begin(kOtherKeys), std::end(kOtherKeys),
                                     [vk](const auto& entry) { return entry.first == vk; });
    return other == std::end(kOtherKeys) ? 0 : other->second;
}

}  // namespace quillfen
