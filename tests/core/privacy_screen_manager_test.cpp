#include "core/privacy_screen/privacy_screen_manager.hpp"

#include "support/recording_privacy_overlay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using testing::PrivacyOverlayRecorder;
using Recorder = PrivacyOverlayRecorder;

class PrivacyScreenManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> recorder = Recorder::create();
    std::unique_ptr<PrivacyScreenManager> manager = std::make_unique<PrivacyScreenManager>(recorder->overlay());

    bool wait_inactive() {
        return recorder->wait_until([this](const Recorder&) { return !manager->is_active(); });
    }
};

TEST_F(PrivacyScreenManagerTest, ToggleShowsTheWindowThenRemovesIt) {
    EXPECT_TRUE(manager->toggle());
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 1 && r.ran() == 1; }));
    EXPECT_TRUE(manager->is_active());

    EXPECT_FALSE(manager->toggle());
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));
    EXPECT_FALSE(manager->is_active());
    EXPECT_EQ(recorder->opened(), 1);
}

TEST_F(PrivacyScreenManagerTest, DisableWhileInactiveAndEnableWhileActiveChangeNothing) {
    ::testing::internal::CaptureStdout();
    manager->disable();
    EXPECT_FALSE(manager->is_active());

    manager->enable();
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 1; }));
    manager->enable();
    EXPECT_TRUE(manager->is_active());

    manager->disable();
    manager->disable();
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));
    EXPECT_EQ(recorder->opened(), 1);
    EXPECT_EQ(recorder->max_shown_at_once(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PrivacyScreenManagerTest, EscapeOnTheWindowThreadHidesItAndAToggleShowsItAgain) {
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 1; }));

    recorder->press_escape();
    EXPECT_TRUE(wait_inactive());
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));

    EXPECT_TRUE(manager->toggle());
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 2 && r.shown() == 1; }));
    EXPECT_TRUE(manager->is_active());
}

// Changes reach the listener once each, from whichever thread made them; calls that change
// nothing are not told, and a removed listener hears nothing more.
TEST_F(PrivacyScreenManagerTest, TellsItsListenerOfEveryChangeAndNothingElse) {
    std::atomic<int> told{0};
    manager->set_on_change([&] { ++told; });

    manager->disable();
    EXPECT_TRUE(manager->toggle());
    manager->enable();
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 1; }));
    EXPECT_FALSE(manager->toggle());
    EXPECT_EQ(told, 2);
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 2; }));
    recorder->press_escape();  // on the window thread
    ASSERT_TRUE(wait_inactive());
    EXPECT_TRUE(recorder->wait_until([&](const Recorder&) { return told == 4; })) << told;

    // A window that cannot be made turns the screen off again on its own thread.
    ::testing::internal::CaptureStdout();
    recorder->fail_opens_with("no display");
    manager->enable();
    ASSERT_TRUE(wait_inactive());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recorder->wait_until([&](const Recorder&) { return told == 6; })) << told;

    manager->set_on_change({});
    recorder->fail_opens_with("");
    manager->toggle();
    manager->toggle();
    EXPECT_EQ(told, 6);
}

TEST_F(PrivacyScreenManagerTest, AWindowThatCannotBeMadeIsReportedAndTheNextToggleTriesAgain) {
    recorder->fail_opens_with("cannot open X display \":7\"");
    ::testing::internal::CaptureStdout();
    // Wanted at once; the failure shows only on the window thread.
    EXPECT_TRUE(manager->toggle());
    const bool went_inactive = wait_inactive();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[PrivacyScreen] Window error: cannot open X display \":7\"\n");
    ASSERT_TRUE(went_inactive);

    recorder->fail_opens_with("");
    EXPECT_TRUE(manager->toggle());
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 1; }));
    EXPECT_TRUE(manager->is_active());
}

TEST(PrivacyScreenManagerWithoutOverlay, ReportsAWindowErrorAndStaysInactive) {
    PrivacyScreenManager manager(nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(manager.toggle());
    std::string printed;
    for (int i = 0; i < 1000 && manager.is_active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(manager.is_active());
    EXPECT_EQ(printed, "[PrivacyScreen] Window error: no privacy overlay is available on this system\n");
}

// The claim of a thread whose window is still being built ends; a newer enable() takes over.
// The old window must vanish unseen and must not reset the newer state when its thread ends.
TEST_F(PrivacyScreenManagerTest, AWindowBuiltAfterItsClaimEndedIsDestroyedUnrun) {
    recorder->hold_opens(true);
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.waiting_opens() == 1; }));
    manager->disable();
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.waiting_opens() == 2; }));

    recorder->hold_opens(false);
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.opened() == 2 && r.ran() == 1 && r.shown() == 1; }));
    // Give the stale thread time to finish: it must leave the newer claim alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(manager->is_active());
    EXPECT_EQ(recorder->ran(), 1);

    // The window that runs is the one the manager knows: disabling removes it.
    manager->disable();
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));
}

TEST_F(PrivacyScreenManagerTest, DestroyingTheManagerRemovesItsWindowAndWaitsForItsThread) {
    manager->enable();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 1; }));
    manager.reset();
    EXPECT_EQ(recorder->shown(), 0);
}

// Quick successions from the engine thread while Escape is pressed on the window threads:
// once things settle, exactly the wanted window is on screen, never one the manager forgot.
class PrivacyScreenRaceTest : public PrivacyScreenManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PrivacyScreenRaceTest, SettlesOnExactlyTheWantedWindow) {
    const bool end_enabled = GetParam();
    std::atomic<bool> done = false;
    std::thread escape_presser([&] {
        while (!done) {
            recorder->press_escape();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::mt19937 random(end_enabled ? 7 : 11);
    for (int i = 0; i < 50; ++i) {
        switch (random() % 3) {
            case 0: manager->enable(); break;
            case 1: manager->disable(); break;
            default: manager->toggle(); break;
        }
        if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    }
    done = true;
    escape_presser.join();
    ASSERT_TRUE(recorder->wait_until([](const Recorder& r) { return r.pending_escapes() == 0; }));

    if (end_enabled) {
        manager->enable();
        // The last window may still be on its way; once there, it is the only one.
        EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(recorder->shown(), 1);
        EXPECT_TRUE(manager->is_active());
    }
    manager->disable();
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->shown(), 0);
    EXPECT_FALSE(manager->is_active());
}

INSTANTIATE_TEST_SUITE_P(EndState, PrivacyScreenRaceTest, ::testing::Bool(),
                         [](const auto& case_info) { return case_info.param ? "Enabled" : "Disabled"; });

// Start-up's one manager serves the engine thread that toggles it and any other thread alike:
// a toggle on one thread shows the overlay it was made with, a toggle on another removes it.
TEST(PrivacyScreenManagerOfStartUp, DrivesItsOverlayFromAnyThread) {
    auto recorder = Recorder::create();
    PrivacyScreenManager manager(recorder->overlay());

    bool shown = false;
    std::thread([&] { shown = manager.toggle(); }).join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.ran() == 1 && r.shown() == 1; }));

    bool still_shown = true;
    std::thread([&] { still_shown = manager.toggle(); }).join();
    EXPECT_FALSE(still_shown);
    EXPECT_TRUE(recorder->wait_until([](const Recorder& r) { return r.shown() == 0; }));
    EXPECT_FALSE(manager.is_active());
}

}  // namespace
}  // namespace quillfen
