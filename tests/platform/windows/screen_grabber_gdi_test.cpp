/*
 * Compares the screen grabber's monitor list with the system metrics, then grabs a window of known
 * colour and looks for that colour in the image. Positions are desktop coordinates, while a
 * grabbed image starts at the corner of the area asked for, so the tests subtract that corner
 * before reading a pixel.
 */
#include "platform/screen_grabber.hpp"

#include "platform/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace quillfen {
namespace {

using Bgr = std::array<int, 3>;

Bgr pixel(const ScreenImage& image, int x, int y) {
    // Rows are stride bytes apart and pixels 4 bytes, with blue first. With a stride of 200, pixel
    // (3, 2) starts at byte 2 * 200 + 3 * 4 = 412. The fourth byte is ignored.
    const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
    return {p[0], p[1], p[2]};
}

TEST(GdiScreenGrabber, TheVirtualScreenComesFirstThenEachMonitor) {
    const auto grabber = make_screen_grabber();
    ASSERT_NE(grabber, nullptr);
    const auto monitors = grabber->monitors();
    // Entry 0 is the whole virtual screen, so even a single monitor makes two entries. Stopping
    // here also protects the indexing below.
    ASSERT_GE(monitors.size(), 2u);
    EXPECT_EQ(monitors[0], (MonitorRect{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                        GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}));
    EXPECT_EQ(monitors[1].width, GetSystemMetrics(SM_CXSCREEN));

    // The primary monitor's corner is the desktop's origin, and it is one of the monitors.
    const MonitorRect primary = grabber->primary_monitor();
    EXPECT_EQ(primary, (MonitorRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    // The search skips entry 0: with one monitor the virtual screen equals the primary and would
    // match by itself.
    EXPECT_NE(std::find(monitors.begin() + 1, monitors.end(), primary), monitors.end());
}

TEST(GdiScreenGrabber, AGrabSeesAWindowsColourWhereItLies) {
    testing::TestWindow window({200, 150, 400, 300}, RGB(200, 30, 90));
    // The condition is never true, so this simply handles messages for 300 ms and lets the window
    // be painted.
    testing::TestWindow::pump_until([] { return false; }, std::chrono::milliseconds(300));
    const auto grabber = make_screen_grabber();
    ASSERT_NE(grabber, nullptr);
    const MonitorRect screen = grabber->monitors()[0];

    // The window shows up once Wine's X server has drawn it.
    std::optional<ScreenImage> image;
    const bool seen = testing::TestWindow::pump_until([&] {
        image = grabber->grab(screen);
        // The window runs from 200 to 400 across and 150 to 300 down, so its centre is (300, 225).
        // RGB(200, 30, 90) reads back as 90, 30, 200 in BGR order.
        return image && pixel(*image, 300 - screen.left, 225 - screen.top) == Bgr{90, 30, 200};
    });
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(seen) << "centre pixel BGR " << pixel(*image, 300, 225)[0] << "," << pixel(*image, 300, 225)[1]
                      << "," << pixel(*image, 300, 225)[2];
    EXPECT_EQ(image->width, screen.width);
    EXPECT_EQ(image->stride, std::ptrdiff_t{screen.width} * 4);

    // A part of the screen: its top left pixel is the window's corner.
    const auto part = grabber->grab({200, 150, 50, 40});
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->width, 50);
    EXPECT_EQ(pixel(*part, 0, 0), (Bgr{90, 30, 200}));
}

}  // namespace
}  // namespace quillfen
