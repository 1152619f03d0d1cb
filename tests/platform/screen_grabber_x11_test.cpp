/*
 * Checks the X11 screen grabber against pixels painted on an Xvfb server. A painter fills the root
 * window with a pattern computed from position and salt, the grabber reads an area back, and the
 * two are compared pixel by pixel; a new salt for the next picture tells a fresh grab from an old
 * one. These grab tests run with and without the MIT-SHM extension. The others follow the shared
 * memory segments over many grabs, the choice of the primary monitor, and displays that cannot be
 * opened.
 */
#include "platform/linux/screen_grabber_x11.hpp"

#include "support/pixel_pattern.hpp"
#include "support/root_window_painter.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using testing::pattern;
using testing::pattern_pixel;
using testing::RootWindowPainter;
using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The number of pixels of `image` that differ from the pattern at the same screen position.
int mismatches(const ScreenImage& image, const MonitorRect& area, int salt) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
            // Bytes lie in memory as blue, green, red and a fourth that is ignored, so CC 66 33
            // reads as 0x3366CC.
            const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            if (got != pattern_pixel(area.left + x, area.top + y, salt)) ++wrong;
        }
    }
    return wrong;
}

// Ids of the System V segments this process created that still exist.
std::set<int> own_shm_segments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // column names
    std::set<int> ids;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long key = 0, size = 0;
        int id = 0, creator = 0;
        std::string perms;
        // The table holds segments of other processes too, so the fifth column, the creator's
        // process id, picks out ours.
        fields >> key >> id >> perms >> size >> creator;
        if (creator == getpid()) ids.insert(id);
    }
    return ids;
}

XvfbDisplay::Options screen_options(bool with_shm) {
    XvfbDisplay::Options options{kWidth, kHeight, {}};
    if (!with_shm) options.extra_args = {"-extension", "MIT-SHM"};
    return options;
}

class GrabOnXvfb : public ::testing::TestWithParam<bool> {
protected:
    XvfbDisplay display{screen_options(GetParam())};
    RootWindowPainter painter{display.name()};
};

TEST_P(GrabOnXvfb, ReadsExactlyThePaintedPixelsOfTheWholeScreenAndOfAnArea) {
    const auto grabber = open_screen_grabber_x11(display.name().c_str());
    ASSERT_NE(grabber, nullptr);
    const std::vector<MonitorRect> monitors = grabber->monitors();
    // One monitor gives two entries: the whole screen first, then the monitor itself, here the
    // same rectangle.
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0], (MonitorRect{0, 0, kWidth, kHeight}));
    EXPECT_EQ(monitors[1], monitors[0]);

    painter.put(0, 0, kWidth, pattern(kWidth, kHeight, 1));
    const auto whole = grabber->grab(monitors[1]);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, kWidth);
    EXPECT_EQ(whole->height, kHeight);
    EXPECT_EQ(whole->stride, kWidth * 4);
    EXPECT_EQ(mismatches(*whole, monitors[1], 1), 0);
    EXPECT_EQ(own_shm_segments().size(), GetParam() ? 1u : 0u) << "MIT-SHM used exactly when the server has it";

    // A second picture through the other buffer, read from an offset area; the first stays
    // readable until the grab after, as the grabber promises.
    ASSERT_TRUE(grabber->keeps_previous_image());
    painter.put(0, 0, kWidth, pattern(kWidth, kHeight, 2));
    const MonitorRect area{100, 50, 200, 120};
    const auto part = grabber->grab(area);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 200);
    EXPECT_EQ(part->height, 120);
    EXPECT_EQ(mismatches(*part, area, 2), 0);
    // The first image still points at its own buffer, so salt 1 must be found there although salt
    // 2 was painted and grabbed since. A third grab may reuse that buffer, so the comparison has
    // to come before one.
    EXPECT_EQ(mismatches(*whole, monitors[1], 1), 0) << "the grab before was overwritten";
}

TEST_P(GrabOnXvfb, AnAreaOffTheScreenIsNoImageAndLaterGrabsStillWork) {
    const auto grabber = open_screen_grabber_x11(display.name().c_str());
    ASSERT_NE(grabber, nullptr);
    // Reaches 10 pixels past the right edge: 630 + 20 is 650 on a screen 640 wide. An area partly
    // outside is refused as a whole, not clipped.
    EXPECT_FALSE(grabber->grab({kWidth - 10, 0, 20, 20}));
    EXPECT_FALSE(grabber->grab({0, 0, 0, 10}));

    painter.put(0, 0, kWidth, pattern(kWidth, kHeight, 3));
    const auto image = grabber->grab({0, 0, kWidth, kHeight});
    ASSERT_TRUE(image);
    EXPECT_EQ(mismatches(*image, {0, 0, kWidth, kHeight}, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndSocket, GrabOnXvfb, ::testing::Bool(),
                         [](const auto& test_info) { return test_info.param ? "MitShm" : "GetImage"; });

TEST(X11SharedMemory, TwoSegmentsAreReusedWhileTheSizeStaysAndReplacedWhenItChanges) {
    XvfbDisplay display{screen_options(true)};
    auto grabber = open_screen_grabber_x11(display.name().c_str());
    ASSERT_NE(grabber, nullptr);
    const MonitorRect whole{0, 0, kWidth, kHeight};
    const MonitorRect part{0, 0, 320, 200};

    ASSERT_TRUE(grabber->grab(whole));
    ASSERT_EQ(own_shm_segments().size(), 1u);
    ASSERT_TRUE(grabber->grab(whole));
    const std::set<int> both = own_shm_segments();
    ASSERT_EQ(both.size(), 2u) << "the grab before stays readable in a segment of its own";
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(grabber->grab(whole));
        EXPECT_EQ(own_shm_segments(), both) << "after grab " << i;
    }

    for (int i = 0; i < 10; ++i) {
        // Grabs 0, 3, 6 and 9 take the small part and the rest the whole screen, so both changes
        // of size and repeats come up.
        ASSERT_TRUE(grabber->grab(i % 3 ? whole : part));
        EXPECT_LE(own_shm_segments().size(), 2u) << "after grab " << i;
    }
    // The last grab took the small part, so at least one segment of the old pair must have been
    // replaced.
    EXPECT_NE(own_shm_segments(), both);

    grabber.reset();
    // The kernel frees the segment once the server, too, has detached, which it does on its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!own_shm_segments().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(own_shm_segments().empty());
}

TEST(X11ScreenGrabber, ThePrimaryMonitorIsTheOneRandrMarksElseTheFirst) {
    XvfbDisplay display{screen_options(true)};
    const auto unmarked = open_screen_grabber_x11(display.name().c_str());
    ASSERT_NE(unmarked, nullptr);
    EXPECT_EQ(unmarked->primary_monitor(), (MonitorRect{0, 0, kWidth, kHeight}));

    // The geometry gives width/millimetres x height/millimetres + left + top, so this is a monitor
    // of 300 by 200 pixels at 320,0; the asterisk marks it as primary and "none" ties it to no
    // output.
    const std::string command = "xrandr -display " + display.name() + " --setmonitor '*side' 300/80x200/50+320+0 none";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto marked = open_screen_grabber_x11(display.name().c_str());
    ASSERT_NE(marked, nullptr);
    const MonitorRect side{320, 0, 300, 200};
    EXPECT_EQ(marked->primary_monitor(), side);
    const std::vector<MonitorRect> monitors = marked->monitors();
    // The search skips the first entry, which stands for the whole screen, so the new monitor has
    // to be listed in its own right.
    EXPECT_NE(std::find(monitors.begin() + 1, monitors.end(), side), monitors.end());
}

TEST(X11ScreenGrabber, ADisplayThatCannotBeOpenedGivesNoGrabber) {
    // Far above the numbers the Xvfb fixture uses, so no test's server answers there.
    EXPECT_EQ(open_screen_grabber_x11(":4242"), nullptr);
    EXPECT_EQ(open_screen_grabber_x11("no display here"), nullptr);
}

}  // namespace
}  // namespace quillfen
