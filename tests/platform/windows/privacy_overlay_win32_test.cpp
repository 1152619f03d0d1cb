/*
 * Checks the black privacy window on a real desktop, through the overlay factory, through
 * PrivacyScreenManager, and with a replaceable capture exclusion call. An overlay builds a window
 * with open_window; run then blocks until request_close, and destroying the object removes the
 * window. As a Win32 window belongs to the thread that made it, opening, running and destroying
 * happen on one thread, while the close request may come from another. The tests find the window
 * from outside by class and title, as another program would.
 */
#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "platform/windows/privacy_overlay_win32.hpp"

#include "platform/windows/test_window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using testing::LogCapture;
using testing::TestWindow;

// Matched as the exact end of a log line, so a change to the wording of the warning has to be made
// here too.
constexpr char kFallbackWarning[] =
    "[WARNING] The privacy screen cannot be kept out of the screen capture here: the viewer sees the black privacy "
    "screen instead of the desktop while it is on";

// Both class and title must match. The result is null when no such top-level window exists, which
// the tests use to see that it is gone.
HWND find_privacy_window() { return FindWindowW(L"QuillfenPrivacyScreen", L"Quillfen Privacy Screen"); }

TEST(Win32PrivacyOverlay, AppearsTopmostOverTheWholeDesktopAndGoesOnRequest) {
    const auto overlay = make_privacy_overlay();
    std::atomic<int> escapes{0};
    std::unique_ptr<PrivacyOverlayWindow> window;
    std::atomic<bool> ran{false};
    // The window is created, run and destroyed here, since its messages come to this thread and no
    // other thread may destroy it.
    std::thread owner([&] {
        window = overlay->open_window([&] { ++escapes; });
        window->run();
        ran = true;
        window.reset();
    });

    HWND shown = nullptr;
    // Waits for visibility and not just existence, since the window can already be found after
    // open_window, before run. The assignment inside the condition keeps the handle for the checks
    // below.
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

    // Called from the test thread while the owner thread is still inside run.
    window->request_close();
    EXPECT_TRUE(TestWindow::pump_until([&] { return ran.load(); }));
    // ran is set before the owner destroys the window, so just the join guarantees that the
    // destruction is finished before IsWindow is asked.
    owner.join();
    EXPECT_FALSE(IsWindow(shown));
}

TEST(Win32PrivacyOverlay, ACloseRequestedBeforeRunMeansTheWindowIsNeverShown) {
    const auto overlay = make_privacy_overlay();
    auto window = overlay->open_window([] {});
    // The request has to be remembered until run starts. If it were lost, run would block this
    // thread, and nobody else is there to close the window.
    window->request_close();
    window->run();  // returns at once
    const HWND built = find_privacy_window();
    EXPECT_FALSE(built && IsWindowVisible(built)) << "never shown";
    window.reset();
    EXPECT_EQ(find_privacy_window(), nullptr) << "destroyed with its object";
}

TEST(Win32PrivacyOverlay, TheManagerTogglesTheRealWindowOnAndOff) {
    PrivacyScreenManager manager(make_privacy_overlay());
    // toggle returns the new state, true for on. The window itself is polled for, as it need not
    // have appeared or gone by the time toggle returns.
    EXPECT_TRUE(manager.toggle());
    EXPECT_TRUE(TestWindow::pump_until([] { return find_privacy_window() != nullptr; }));
    EXPECT_FALSE(manager.toggle());
    EXPECT_TRUE(TestWindow::pump_until([] { return find_privacy_window() == nullptr; }));
}

// How the system answers the request to leave the window out of captures: as this one (Wine,
// or the Windows under test) does, or as a system that refuses or accepts it.
enum class Answer { system, refused, accepted };

// Runs the same test once for each Answer.
class Win32PrivacyCapture : public ::testing::TestWithParam<Answer> {};

TEST_P(Win32PrivacyCapture, EachWindowAsksToBeLeftOutAndARefusalIsWarnedOfOnce) {
    struct Request {
        HWND window;
        DWORD affinity;
        bool accepted;
    };
    std::vector<Request> requests;
    // Takes the place of the direct system call and records each request. Only the system case
    // passes the request on to Windows; the other two answer without touching the window.
    const auto overlay = open_privacy_overlay_win32([&](HWND window, DWORD affinity) {
        bool accepted = GetParam() == Answer::accepted;
        if (GetParam() == Answer::system) accepted = SetWindowDisplayAffinity(window, affinity) != FALSE;
        requests.push_back({window, affinity, accepted});
        return accepted;
    });
    LogCapture log;

    // Two windows from the same overlay show both halves of the rule: a request for each window,
    // but a single warning between them.
    for (int round = 0; round < 2; ++round) {
        auto window = overlay->open_window([] {});
        const HWND built = find_privacy_window();
        ASSERT_NE(built, nullptr);
        // One request per window, made by the time open_window returns: 1 in the first round, 2 in
        // the second.
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(requests.back().window, built);
        EXPECT_EQ(requests.back().affinity, DWORD{WDA_EXCLUDEFROMCAPTURE});
        // Reading the setting back makes sense only when the real call was made and succeeded; a
        // pretended acceptance leaves the window unchanged.
        if (GetParam() == Answer::system && requests.back().accepted) {
            DWORD affinity = WDA_NONE;
            EXPECT_TRUE(GetWindowDisplayAffinity(built, &affinity));
            EXPECT_EQ(affinity, DWORD{WDA_EXCLUDEFROMCAPTURE}) << "accepted, so the window has it";
        }
        // Closing first makes run return without showing the window, so both calls can stay on
        // this thread.
        window->request_close();
        window->run();
    }

    // In the system case the outcome depends on where the test runs, so the expected number of
    // warnings is taken from the recorded answers.
    const bool refused = std::any_of(requests.begin(), requests.end(), [](const Request& r) { return !r.accepted; });
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with(kFallbackWarning); }),
              refused ? 1 : 0);
    // Say which way the system under test went, for whoever reads the log of this run.
    if (GetParam() == Answer::system) {
        std::printf("SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) was %s here\n", refused ? "refused" : "accepted");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Win32PrivacyCapture,
                         ::testing::Values(Answer::system, Answer::refused, Answer::accepted),
                         [](const auto& test_info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names. The default branch serves accepted and gives every path a
                             // return value.
                             switch (test_info.param) {
                                 case Answer::system: return std::string("ThisSystem");
                                 case Answer::refused: return std::string("Refused");
                                 default: return std::string("Accepted");
                             }
                         });

}  // namespace
}  // namespace quillfen
