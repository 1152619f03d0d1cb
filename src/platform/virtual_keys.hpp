/*
 * Gives platform-independent code one set of key-code names, so the same unqualified name such as
 * VK_RETURN yields 0x0D on every system. Off Windows the names are typed 16-bit constants in the
 * namespace; on Windows most are preprocessor macros, so a qualified quillfen::VK_RETURN would not
 * compile there. For the same reason a name the SDK defines must stay out of the Windows branch,
 * where the macro would replace it inside its own declaration.
 */
#pragma once

#include <cstdint>

// Windows virtual-key codes: the names the viewer's keys are resolved to and the codes an
// input sink turns into its own keys. Letters and digits are their upper-case ASCII codes.
// On Windows the SDK's own macros serve, and only the letter and digit bounds are added.
#ifdef _WIN32
#include <windows.h>

namespace quillfen {

// The SDK has no macros for digits or letters. Both bounds are inclusive, and a digit's code is
// VK_0 plus its value: 7 gives 0x30 + 7 = 0x37.
inline constexpr std::uint16_t VK_0 = 0x30;
inline constexpr std::uint16_t VK_9 = 0x39;
// Codes 0x3A to 0x40 lie between the digits and the letters, so a test for either needs two
// ranges, not one from VK_0 to VK_Z.
inline constexpr std::uint16_t VK_A = 0x41;
inline constexpr std::uint16_t VK_Z = 0x5A;

}  // namespace quillfen
#else
namespace quillfen {

// These values must equal the SDK's; the compiler never sees both branches together, so it cannot
// report a mismatch.
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_TAB = 0x09;
inline constexpr std::uint16_t VK_CLEAR = 0x0C;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
// Shift, Control and Alt (VK_MENU) without a side; the codes that tell left from right start at
// VK_LSHIFT.
inline constexpr std::uint16_t VK_SHIFT = 0x10;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12;
inline constexpr std::uint16_t VK_PAUSE = 0x13;
inline constexpr std::uint16_t VK_CAPITAL = 0x14;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_PRIOR = 0x21;
inline constexpr std::uint16_t VK_NEXT = 0x22;
inline constexpr std::uint16_t VK_END = 0x23;
inline constexpr std::uint16_t VK_HOME = 0x24;
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_UP = 0x26;
inline constexpr std::uint16_t VK_RIGHT = 0x27;
inline constexpr std::uint16_t VK_DOWN = 0x28;
inline constexpr std::uint16_t VK_SELECT = 0x29;
inline constexpr std::uint16_t VK_PRINT = 0x2A;
inline constexpr std::uint16_t VK_EXECUTE = 0x2B;
inline constexpr std::uint16_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint16_t VK_INSERT = 0x2D;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_HELP = 0x2F;
inline constexpr std::uint16_t VK_0 = 0x30;
inline constexpr std::uint16_t VK_9 = 0x39;
inline constexpr std::uint16_t VK_A = 0x41;
inline constexpr std::uint16_t VK_Z = 0x5A;
inline constexpr std::uint16_t VK_LWIN = 0x5B;
inline constexpr std::uint16_t VK_RWIN = 0x5C;
inline constexpr std::uint16_t VK_APPS = 0x5D;
inline constexpr std::uint16_t VK_SLEEP = 0x5F;
// Keypad digits are distinct from the top row: 5 is 0x60 + 5 = 0x65 here, but 0x35 there.
inline constexpr std::uint16_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint16_t VK_NUMPAD9 = 0x69;
inline constexpr std::uint16_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint16_t VK_ADD = 0x6B;
inline constexpr std::uint16_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint16_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint16_t VK_DECIMAL = 0x6E;
inline constexpr std::uint16_t VK_DIVIDE = 0x6F;
// Function keys run without a gap, so Fn is VK_F1 + (n - 1): F5 is 0x74 and F24 is 0x70 + 23 =
// 0x87.
inline constexpr std::uint16_t VK_F1 = 0x70;
inline constexpr std::uint16_t VK_F12 = 0x7B;
inline constexpr std::uint16_t VK_F24 = 0x87;
inline constexpr std::uint16_t VK_NUMLOCK = 0x90;
inline constexpr std::uint16_t VK_SCROLL = 0x91;
// In each modifier pair the right key's code is the left one's plus 1.
inline constexpr std::uint16_t VK_LSHIFT = 0xA0;
inline constexpr std::uint16_t VK_RSHIFT = 0xA1;
inline constexpr std::uint16_t VK_LCONTROL = 0xA2;
inline constexpr std::uint16_t VK_RCONTROL = 0xA3;
inline constexpr std::uint16_t VK_LMENU = 0xA4;
inline constexpr std::uint16_t VK_RMENU = 0xA5;
inline constexpr std::uint16_t VK_BROWSER_BACK = 0xA6;
inline constexpr std::uint16_t VK_BROWSER_FORWARD = 0xA7;
inline constexpr std::uint16_t VK_BROWSER_REFRESH = 0xA8;
inline constexpr std::uint16_t VK_BROWSER_STOP = 0xA9;
inline constexpr std::uint16_t VK_BROWSER_SEARCH = 0xAA;
inline constexpr std::uint16_t VK_BROWSER_FAVORITES = 0xAB;
inline constexpr std::uint16_t VK_BROWSER_HOME = 0xAC;
inline constexpr std::uint16_t VK_VOLUME_MUTE = 0xAD;
inline constexpr std::uint16_t VK_VOLUME_DOWN = 0xAE;
inline constexpr std::uint16_t VK_VOLUME_UP = 0xAF;
inline constexpr std::uint16_t VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr std::uint16_t VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr std::uint16_t VK_MEDIA_STOP = 0xB2;
inline constexpr std::uint16_t VK_MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr std::uint16_t VK_LAUNCH_MAIL = 0xB4;
// The characters noted beside these codes are those of a US layout; other layouts may put
// different ones on the numbered OEM keys.
inline constexpr std::uint16_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr std::uint16_t VK_OEM_PLUS = 0xBB;    // =+
inline constexpr std::uint16_t VK_OEM_COMMA = 0xBC;   // ,<
inline constexpr std::uint16_t VK_OEM_MINUS = 0xBD;   // -_
inline constexpr std::uint16_t VK_OEM_PERIOD = 0xBE;  // .>
inline constexpr std::uint16_t VK_OEM_2 = 0xBF;       // /?
inline constexpr std::uint16_t VK_OEM_3 = 0xC0;       // `~
// The codes jump from 0xC0 to 0xDB here, so the punctuation keys do not form one continuous range.
inline constexpr std::uint16_t VK_OEM_4 = 0xDB;       // [{
inline constexpr std::uint16_t VK_OEM_5 = 0xDC;       // \|
inline constexpr std::uint16_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr std::uint16_t VK_OEM_7 = 0xDE;       // '"
inline constexpr std::uint16_t VK_OEM_102 = 0xE2;     // the extra key beside left Shift on ISO keyboards

}  // namespace quillfen
#endif
