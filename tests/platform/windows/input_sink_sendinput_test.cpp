#include "core/input_handler/input_injector.hpp"
#include "platform/input_sink.hpp"

#include "platform/windows/test_window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillfen {
namespace {

using testing::TestWindow;

// The injector's double-click pause is not needed here.
void no_pause(std::chrono::milliseconds) {}

TEST(SendInputSink, AbsoluteMovesLandWhereTheFractionsPointOnTheVirtualDesktop) {
    InputInjector injector(make_input_sink(), no_pause);
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ASSERT_GT(width, 0);
    struct Case { double x, y; };
    for (const Case c : {Case{0.25, 0.5}, Case{0.75, 0.1}, Case{0.0, 0.0}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        injector.mouse_move(c.x, c.y);
        const long want_x = left + static_cast<long>(c.x * width), want_y = top + static_cast<long>(c.y * height);
        POINT at{};
        const bool arrived = TestWindow::pump_until([&] {
            GetCursorPos(&at);
            return std::labs(at.x - want_x) <= 1 && std::labs(at.y - want_y) <= 1;
        });
        EXPECT_TRUE(arrived) << "pointer at " << at.x << "," << at.y << ", expected " << want_x << "," << want_y;
    }
}

TEST(SendInputSink, KeysAndUnicodeCharactersReachTheFocusedWindow) {
    TestWindow window({50, 50, 250, 200}, RGB(0, 0, 255));
    ASSERT_TRUE(TestWindow::pump_until([&] { return GetForegroundWindow() == window.handle(); }));
    InputInjector injector(make_input_sink(), no_pause);
    injector.key_down("a");
    injector.key_up("a");
    injector.key_down("\xC3\xA9");  // é: no virtual key, so it goes as a Unicode event
    injector.key_up("\xC3\xA9");
    injector.key_down("Enter");
    injector.key_up("Enter");

    EXPECT_TRUE(TestWindow::pump_until([&] { return window.characters().size() >= 3; }));
    EXPECT_EQ(window.characters(), (std::vector<wchar_t>{L'a', L'\u00E9', L'\r'}));
    ASSERT_FALSE(window.key_downs().empty());
    EXPECT_EQ(window.key_downs().front(), WPARAM{'A'});
}

TEST(SendInputSink, ScanCodesAndScreenSizeComeFromTheSystem) {
    const auto sink = make_input_sink();
    EXPECT_EQ(sink->map_virtual_key('A', MAPVK_VK_TO_VSC), 0x1Eu);  // the A key's set-1 scan code
    EXPECT_EQ(sink->system_metrics(SM_CXSCREEN), GetSystemMetrics(0));
    EXPECT_GT(sink->system_metrics(SM_CYSCREEN), 0);
    // shcore exists on every supported system and in Wine.
    EXPECT_EQ(sink->set_dpi_awareness(), DpiAwareness::per_monitor);
}

TEST(SendInputSink, ARefusedLockIsLoggedAndNothingElseHappens) {
    if (!testing::running_under_wine()) GTEST_SKIP() << "would lock this session";
    testing::LogCapture log;
    InputInjector injector(make_input_sink(), no_pause);
    injector.trigger_system_action("lock");  // Wine cannot lock; the call must not throw
    EXPECT_TRUE(log.has("[WARNING] Could not lock the workstation"));
}

}  // namespace
}  // namespace quillfen
