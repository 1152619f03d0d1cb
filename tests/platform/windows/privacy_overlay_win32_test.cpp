#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "platform/privacy_overlay.hpp"

#include "platform/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillfen {
namespace {

using testing::TestWindow;

HWND find_privacy_window() { return FindWindowW(L"QuillfenPrivacyScreen", L"Quillfen Privacy Screen"); }

TEST(Win32PrivacyOverlay, AppearsTopmostOverTheWholeDesktopAndGoesOnRequest) {
    const auto overlay = make_privacy_overlay();
    std::atomic<int> escapes{0};
    std::unique_ptr<PrivacyOverlayWindow> window;
    std::atomic<bool> ran{false};
    std::thread owner([&] {
        window = overlay->open_window([&] { ++escapes; });
        window->run();
        ran = true;
        window.reset();
    });

    HWND shown = nullptr;
    ASSERT_TRUE(TestWindow::pump_until([&] { return (shown = find_privacy_window()) && IsWindowVisible(shown); }));
    RECT area{};
    GetWindowRect(shown, &area);
    EXPECT_EQ(area.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(area.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(area.right - area.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(area.bottom - area.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_TRUE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // Escape reaches the callback on the window's thread; the window stays until asked to go.
    PostMessageW(shown, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(TestWindow::pump_until([&] { return escapes.load() == 1; }));
    EXPECT_TRUE(IsWindow(shown));

    window->request_close();
    EXPECT_TRUE(TestWindow::pump_until([&] { return ran.load(); }));
    owner.join();
    EXPECT_FALSE(IsWindow(shown));
}

TEST(Win32PrivacyOverlay, ACloseRequestedBeforeRunMeansTheWindowIsNeverShown) {
    const auto overlay = make_privacy_overlay();
    auto window = overlay->open_window([] {});
    window->request_close();
    window->run();  // returns at once
    const HWND built = find_privacy_window();
    EXPECT_FALSE(built && IsWindowVisible(built)) << "never shown";
    window.reset();
    EXPECT_EQ(find_privacy_window(), nullptr) << "destroyed with its object";
}

TEST(Win32PrivacyOverlay, TheManagerTogglesTheRealWindowOnAndOff) {
    PrivacyScreenManager manager(make_privacy_overlay());
    EXPECT_TRUE(manager.toggle());
    EXPECT_TRUE(TestWindow::pump_until([] { return find_privacy_window() != nullptr; }));
    EXPECT_FALSE(manager.toggle());
    EXPECT_TRUE(TestWindow::pump_until([] { return find_privacy_window() == nullptr; }));
}

}  // namespace
}  // namespace quillfen
