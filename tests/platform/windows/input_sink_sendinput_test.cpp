// The Win32 input sink: the SendInput records of each call, and their effect on Wine's desktop.
#include "core/input_handler/input_injector.hpp"
#include "platform/input_sink.hpp"
#include "platform/windows/dpi_awareness.hpp"
#include "platform/windows/input_records.hpp"

#include "platform/windows/test_window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quillfen {
namespace {

using testing::TestWindow;

// The injector's double-click pause is not needed here.
void no_pause(std::chrono::milliseconds) {}

// The pixel Windows reaches with absolute coordinate `coordinate` on an axis `length` long:
// 65536 even steps across it.
std::int64_t pixel_reached(std::int64_t coordinate, int start, int length) {
    // Integer division cuts toward zero, so negative values are rounded down by hand. For -6544 on
    // the 3200 wide axis, the product -20940800 gives -320, and from a start of -1280 that is
    // pixel -1600. Plain division would give -319 and miss by one pixel.
    const std::int64_t scaled = coordinate * length;
    return start + (scaled >= 0 ? scaled / 65536 : -((-scaled + 65535) / 65536));
}

// One pixel to aim at, with the absolute coordinates its record must hold. The name labels the
// test instance and its failures.
struct PointerCase {
    std::string name;
    int x, y;
    LONG dx, dy;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.name; }

// A 1280 x 1024 monitor left of the primary 1920 x 1080 one.
constexpr MonitorRect kDesktop{-1280, 0, 3200, 1080};

class PointerRecords : public ::testing::TestWithParam<PointerCase> {};

// Checks the record in two ways: against the expected numbers, and by mapping them back through
// pixel_reached. Aiming at the centre keeps rounding in the scale from slipping to a neighbouring
// pixel.
TEST_P(PointerRecords, PixelsBecomeTheAbsoluteScaleAimedAtThePixelsCentre) {
    const PointerCase& c = GetParam();
    const INPUT input = pointer_record(c.x, c.y, kDesktop);
    EXPECT_EQ(input.type, DWORD{INPUT_MOUSE});
    EXPECT_EQ(input.mi.dwFlags, DWORD{MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK});
    EXPECT_EQ(input.mi.mouseData, 0u);
    EXPECT_EQ(input.mi.time, 0u);
    EXPECT_EQ(input.mi.dwExtraInfo, 0u);
    EXPECT_EQ(input.mi.dx, c.dx);
    EXPECT_EQ(input.mi.dy, c.dy);
    // Coordinates cut off at the 32-bit limits no longer map back to the pixel asked for, so the
    // way back is skipped for them.
    if (c.dx != INT32_MAX && c.dx != INT32_MIN) {
        EXPECT_EQ(pixel_reached(input.mi.dx, kDesktop.left, kDesktop.width), c.x);
        EXPECT_EQ(pixel_reached(input.mi.dy, kDesktop.top, kDesktop.height), c.y);
    }
}

// Expected values are (pixel - start + 0.5) * 65536 / length, rounded down. Pixel 0 across lies
// 1280 from the left edge: 1280.5 * 65536 / 3200 = 26224.64, so 26224. Pixel -1600 lies outside
// and gives -319.5 * 20.48 = -6543.36, so -6544: points beyond the desktop keep their scale
// instead of being clamped to its edge.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerRecords,
    ::testing::Values(PointerCase{"DesktopOrigin", -1280, 0, 10, 30},
                      PointerCase{"LastPixelOfTheLeftMonitor", -1, 1023, 26204, 62107},
                      PointerCase{"FirstPixelOfThePrimary", 0, 0, 26224, 30},
                      PointerCase{"DesktopFarCorner", 1919, 1079, 65525, 65505},
                      PointerCase{"BeyondTheDesktopBeyondTheScale", -1600, 1619, -6544, 98273},
                      PointerCase{"HugePixelsStopAt32Bits", INT_MAX, INT_MIN, INT32_MAX, INT32_MIN}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(InputRecords, ButtonsWheelKeysAndCharacters) {
    // A finished mouse record beside the flags and mouseData it must carry.
    struct MouseCase {
        INPUT input;
        DWORD flags, data;
    };
    // A wheel notch is 120 units, and mouseData is unsigned, so turns toward the negative side
    // appear in two's complement: -1 notch is -120, or 0xFFFFFF88, and half a notch is -60, or
    // 0xFFFFFFC4. The cases of 33/120 and -53/120 must come out as whole units although such
    // fractions are not exact in binary, where plain truncation could end one short.
    const MouseCase mice[] = {
        {button_record(MouseButton::left, true), MOUSEEVENTF_LEFTDOWN, 0},
        {button_record(MouseButton::left, false), MOUSEEVENTF_LEFTUP, 0},
        {button_record(MouseButton::right, true), MOUSEEVENTF_RIGHTDOWN, 0},
        {button_record(MouseButton::right, false), MOUSEEVENTF_RIGHTUP, 0},
        {button_record(MouseButton::middle, true), MOUSEEVENTF_MIDDLEDOWN, 0},
        {button_record(MouseButton::middle, false), MOUSEEVENTF_MIDDLEUP, 0},
        {wheel_record(WheelAxis::vertical, -1), MOUSEEVENTF_WHEEL, 0xFFFFFF88},
        {wheel_record(WheelAxis::vertical, 2), MOUSEEVENTF_WHEEL, 240},
        {wheel_record(WheelAxis::horizontal, -0.5), MOUSEEVENTF_HWHEEL, 0xFFFFFFC4},
        {wheel_record(WheelAxis::horizontal, 33.0 / 120), MOUSEEVENTF_HWHEEL, 33},
        {wheel_record(WheelAxis::vertical, -53.0 / 120), MOUSEEVENTF_WHEEL, 0xFFFFFFCB},
        {wheel_record(WheelAxis::vertical, 0), MOUSEEVENTF_WHEEL, 0},
        // Too many notches for 32 bits stop at the largest turn rather than wrapping around.
        {wheel_record(WheelAxis::vertical, 2147483647.0 / 120), MOUSEEVENTF_WHEEL, 0x7FFFFFFF},
        {wheel_record(WheelAxis::vertical, 1e15), MOUSEEVENTF_WHEEL, 0x7FFFFFFF},
        {wheel_record(WheelAxis::horizontal, -1e15), MOUSEEVENTF_HWHEEL, 0x80000000},
    };
    for (const MouseCase& m : mice) {
        EXPECT_EQ(m.input.type, DWORD{INPUT_MOUSE});
        EXPECT_EQ(m.input.mi.dwFlags, m.flags);
        EXPECT_EQ(m.input.mi.mouseData, m.data) << "flags 0x" << std::hex << m.flags;
        // Buttons and wheel act where the pointer already is, so these records carry no movement.
        EXPECT_EQ(m.input.mi.dx, 0);
        EXPECT_EQ(m.input.mi.dy, 0);
    }

    // One key or character may need several records, so the expected pairs form a list; the flags
    // are shared by the whole list.
    struct KeyCase {
        std::vector<INPUT> records;
        std::vector<std::pair<WORD, WORD>> vk_and_scan;
        DWORD flags;
    };
    // Unicode records leave the virtual key at 0 and carry one UTF-16 unit in the scan field.
    // U+1F600 needs two: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D and
    // lower ten bits 0x200 give 0xDE00. A lone surrogate or a value above 0x10FFFF is no character
    // and yields no records.
    const KeyCase keys[] = {
        // The A key's set-1 scan code, as a real keyboard sends it.
        {{key_record('A', true)}, {{'A', 0x1E}}, 0},
        {{key_record('A', false)}, {{'A', 0x1E}}, KEYEVENTF_KEYUP},
        {{key_record(VK_RETURN, true)}, {{VK_RETURN, 0x1C}}, 0},
        {character_records(U'\u00E9', true), {{0, 0xE9}}, KEYEVENTF_UNICODE},
        {character_records(U'\u20AC', false), {{0, 0x20AC}}, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
        {character_records(U'\U0001F600', true), {{0, 0xD83D}, {0, 0xDE00}}, KEYEVENTF_UNICODE},
        {character_records(U'\U0010FFFF', false), {{0, 0xDBFF}, {0, 0xDFFF}}, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
        {character_records(0xD800, true), {}, 0},
        {character_records(0x110000, true), {}, 0},
    };
    for (const KeyCase& k : keys) {
        // Stops the test on a mismatch, because the loop indexes both lists by the size of the
        // first. Cases that expect no records are settled here.
        ASSERT_EQ(k.records.size(), k.vk_and_scan.size());
        for (std::size_t i = 0; i < k.records.size(); ++i) {
            const INPUT& input = k.records[i];
            EXPECT_EQ(input.type, DWORD{INPUT_KEYBOARD});
            EXPECT_EQ(input.ki.wVk, k.vk_and_scan[i].first);
            EXPECT_EQ(input.ki.wScan, k.vk_and_scan[i].second) << "vk " << input.ki.wVk;
            EXPECT_EQ(input.ki.dwFlags, k.flags);
            EXPECT_EQ(input.ki.time, 0u);
            EXPECT_EQ(input.ki.dwExtraInfo, 0u);
        }
    }
}

TEST(SendInputSink, ThePointerLandsOnThePixelAcrossTheVirtualDesktop) {
    const auto sink = make_input_sink();
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ASSERT_GT(width, 1);
    struct Case {
        int x, y;
    };
    // Targets are offsets from the virtual desktop's corner, which is negative when a monitor lies
    // left of or above the primary. On a single 1920 x 1080 screen they are (480, 540), (1919,
    // 1079), (0, 0) and (961, 1): an inner point, both extreme corners, and an odd column near the
    // top.
    for (const Case c : {Case{left + width / 4, top + height / 2}, Case{left + width - 1, top + height - 1},
                         Case{left, top}, Case{left + width / 2 + 1, top + 1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        sink->move_pointer(c.x, c.y);
        // Declared outside the lambda so that the failure message can show where the pointer was
        // last seen.
        POINT at{};
        // SendInput queues the event and returns, so the position is polled instead of read once.
        const bool arrived = TestWindow::pump_until([&] {
            GetCursorPos(&at);
            return at.x == c.x && at.y == c.y;
        });
        EXPECT_TRUE(arrived) << "pointer at " << at.x << "," << at.y;
    }
}

TEST(SendInputSink, KeysAndCharactersFromTheInjectorReachTheFocusedWindow) {
    TestWindow window({50, 50, 250, 200}, RGB(0, 0, 255));
    // Injected keys go to whichever window has the keyboard focus at that moment; sent too early,
    // they would land elsewhere.
    ASSERT_TRUE(TestWindow::pump_until([&] { return GetForegroundWindow() == window.handle(); }));
    InputInjector injector(make_input_sink(), no_pause);
    injector.key_down("a");
    injector.key_up("a");
    injector.key_down("\xC3\xA9");  // é: no virtual key, so it goes as a Unicode event
    injector.key_up("\xC3\xA9");
    injector.key_down("Enter");
    injector.key_up("Enter");

    // pump_until also translates the key messages, which is what produces the WM_CHAR entries
    // counted here. Enter arrives as a carriage return.
    EXPECT_TRUE(TestWindow::pump_until([&] { return window.characters().size() >= 3; }));
    EXPECT_EQ(window.characters(), (std::vector<wchar_t>{L'a', L'\u00E9', L'\r'}));
    ASSERT_FALSE(window.key_downs().empty());
    // Virtual key codes for letters are the capitals, so the key is 'A' although the character is
    // 'a'. Later entries are left unchecked; the Unicode event adds a key-down of its own.
    EXPECT_EQ(window.key_downs().front(), WPARAM{'A'});
}

TEST(SendInputSink, TheProcessIsMadePerMonitorDpiAware) {
    // shcore exists on every supported system and in Wine.
    EXPECT_EQ(make_process_dpi_aware(), DpiAwareness::per_monitor);
}

TEST(SendInputSink, ARefusedLockIsLoggedAndNothingElseHappens) {
    if (!testing::running_under_wine()) GTEST_SKIP() << "would lock this session";
    // Must exist before the action runs, so that the warning is captured.
    testing::LogCapture log;
    InputInjector injector(make_input_sink(), no_pause);
    injector.trigger_system_action("lock");  // Wine cannot lock; the call must not throw
    EXPECT_TRUE(log.has("[WARNING] Could not lock the workstation"));
}

}  // namespace
}  // namespace quillfen
