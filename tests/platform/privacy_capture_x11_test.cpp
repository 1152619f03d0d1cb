// The screen grabber and the privacy screen together on a real X server: the people at the
// display see the privacy screen while the grab shows the desktop beneath it.
#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "platform/linux/privacy_overlay_x11.hpp"
#include "platform/linux/screen_grabber_x11.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/pixel_pattern.hpp"
#include "support/root_window_painter.hpp"
#include "support/x_server_view.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillfen {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::pattern;
using testing::pattern_pixel;
using testing::RootWindowPainter;
using testing::XServerView;
using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr MonitorRect kScreen{0, 0, kWidth, kHeight};
constexpr char kFallbackWarning[] =
    "[WARNING] The privacy screen cannot be kept out of the screen capture here: the viewer sees the black privacy "
    "screen instead of the desktop while it is on";

std::uint32_t pixel_at(const ScreenImage& image, int x, int y) {
    const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// What a screen position shows, or nullopt where the test expects nothing in particular.
using Desktop = std::function<std::optional<std::uint32_t>(int x, int y)>;

// Pixels of `image` (showing `area` of the screen) that differ from `desktop`.
int mismatches(const ScreenImage& image, const MonitorRect& area, const Desktop& desktop) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto wanted = desktop(area.left + x, area.top + y);
            if (wanted && *wanted != pixel_at(image, x, y)) ++wrong;
        }
    }
    return wrong;
}

bool contains(const std::vector<std::uint32_t>& pixels, std::uint32_t pixel) {
    return std::find(pixels.begin(), pixels.end(), pixel) != pixels.end();
}

// The privacy screen as the people at the display see it: its white and slate-grey labels on black.
bool shows_privacy_screen(const std::vector<std::uint32_t>& screen) {
    return screen.size() == std::size_t{kWidth} * kHeight && screen.front() == 0 && screen.back() == 0 &&
           contains(screen, 0xFFFFFFu) && contains(screen, 0x94A3B8u);
}

struct Rect {
    int left, top, width, height;
    bool holds(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

// Window A (a pattern) reaches past the screen's top-left corner; window B (one colour, with a
// green border) overlaps it from above; window C comes while the privacy screen is shown.
constexpr Rect kWindowA{-40, -30, 320, 240};
constexpr Rect kWindowB{200, 150, 200, 120};
constexpr int kBorderB = 6;
constexpr Rect kOuterB{kWindowB.left, kWindowB.top, kWindowB.width + 2 * kBorderB, kWindowB.height + 2 * kBorderB};
constexpr std::uint32_t kColourB = 0x3366CC;
constexpr std::uint32_t kBorderColourB = 0x00FF00;
constexpr Rect kWindowC{420, 300, 100, 80};
constexpr std::uint32_t kColourC = 0xAA5500;
// A translucent window over B: alpha 0x80, colours premultiplied.
constexpr Rect kWindowD{260, 200, 60, 50};
constexpr std::uint32_t kArgbD = 0x80402000;

class PrivacyCaptureOnXvfb : public ::testing::Test {
protected:
    XvfbDisplay xvfb{{kWidth, kHeight, {}}};
    XServerView server{xvfb.name()};
    RootWindowPainter painter_a{xvfb.name()};
    RootWindowPainter painter_b{xvfb.name()};
    RootWindowPainter painter_c{xvfb.name()};
    std::unique_ptr<ScreenGrabber> grabber = open_screen_grabber_x11(xvfb.name().c_str());
    PrivacyScreenManager manager{open_privacy_overlay_x11(xvfb.name().c_str())};
    int salt_a = 1;
    bool window_c_shown = false;
    bool window_d_shown = false;

    void SetUp() override {
        ASSERT_NE(grabber, nullptr);
        painter_a.open_window(kWindowA.left, kWindowA.top, kWindowA.width, kWindowA.height);
        painter_a.put(0, 0, kWindowA.width, pattern(kWindowA.width, kWindowA.height, salt_a));
        painter_b.open_window(kWindowB.left, kWindowB.top, kWindowB.width, kWindowB.height, kBorderB, kBorderColourB);
        painter_b.fill(0, 0, kWindowB.width, kWindowB.height, kColourB);
    }

    // The windows' pixels where they are, black where no window is.
    std::optional<std::uint32_t> desktop(int x, int y) const {
        if (window_c_shown && kWindowC.holds(x, y)) return kColourC;
        if (window_d_shown && kWindowD.holds(x, y)) return std::nullopt;
        if (kOuterB.holds(x, y)) {
            return Rect{kWindowB.left + kBorderB, kWindowB.top + kBorderB, kWindowB.width, kWindowB.height}.holds(x, y)
                       ? kColourB
                       : kBorderColourB;
        }
        if (kWindowA.holds(x, y)) return pattern_pixel(x - kWindowA.left, y - kWindowA.top, salt_a);
        return 0u;
    }

    int grab_mismatches(const MonitorRect& area) {
        const auto image = grabber->grab(area);
        if (!image) return -1;
        return mismatches(*image, area, [this](int x, int y) { return desktop(x, y); });
    }

    void show_privacy_screen() {
        manager.enable();
        ASSERT_TRUE(server.one_privacy_window_shown());
        ASSERT_TRUE(eventually([this] { return shows_privacy_screen(server.screen_pixels()); }));
    }
};

TEST_F(PrivacyCaptureOnXvfb, TheGrabShowsTheDesktopWhileThePeopleThereSeeThePrivacyScreen) {
    show_privacy_screen();
    EXPECT_EQ(grab_mismatches(kScreen), 0) << "both windows, B's border included, black around them";
    EXPECT_EQ(grab_mismatches({100, 50, 200, 120}), 0) << "an area away from the screen's corner";
    const std::vector<std::uint32_t> seen = server.screen_pixels();
    EXPECT_TRUE(shows_privacy_screen(seen));
    EXPECT_FALSE(contains(seen, kColourB) || contains(seen, kBorderColourB)) << "nothing of the desktop shows there";

    // The helper sees what happens beneath: a window repainted, and one that came meanwhile
    // (which the privacy screen covers again at once).
    salt_a = 2;
    painter_a.put(0, 0, kWindowA.width, pattern(kWindowA.width, kWindowA.height, salt_a));
    painter_c.open_window(kWindowC.left, kWindowC.top, kWindowC.width, kWindowC.height);
    painter_c.fill(0, 0, kWindowC.width, kWindowC.height, kColourC);
    window_c_shown = true;
    EXPECT_EQ(grab_mismatches(kScreen), 0);
    EXPECT_TRUE(eventually([this] {
        const auto screen = server.screen_pixels();
        return shows_privacy_screen(screen) && !contains(screen, kColourC);
    }));

    // Once it is gone the grab reads the screen as it is again, which shows the same windows.
    manager.disable();
    ASSERT_TRUE(eventually([this] { return server.privacy_windows().empty(); }));
    const std::vector<std::uint32_t> screen = server.screen_pixels();
    const auto image = grabber->grab(kScreen);
    ASSERT_TRUE(image);
    EXPECT_EQ(mismatches(*image, kScreen, [&](int x, int y) { return screen[std::size_t(y) * kWidth + x]; }), 0);
    EXPECT_EQ(mismatches(*image, kScreen,
                         [this](int x, int y) {
                             // The root window's own background is not part of what the test painted.
                             return desktop(x, y) == 0u ? std::nullopt : desktop(x, y);
                         }),
              0);
}

TEST_F(PrivacyCaptureOnXvfb, AWindowWithAlphaBlendsOverTheWindowBeneathIt) {
    painter_c.open_translucent_window(kWindowD.left, kWindowD.top, kWindowD.width, kWindowD.height);
    painter_c.fill(0, 0, kWindowD.width, kWindowD.height, kArgbD);
    window_d_shown = true;
    show_privacy_screen();
    // B's pixmap began as a copy of the screen, where D already covered part of it; B's next
    // repaint, as any application's, puts its own pixels there.
    painter_b.fill(0, 0, kWindowB.width, kWindowB.height, kColourB);

    const auto image = grabber->grab(kScreen);
    ASSERT_TRUE(image);
    EXPECT_EQ(mismatches(*image, kScreen, [this](int x, int y) { return desktop(x, y); }), 0);
    // Premultiplied "over": each channel is the window's plus (1 - alpha) of B's colour.
    const std::uint32_t alpha = kArgbD >> 24;
    int off_by_more_than_rounding = 0;
    for (int y = kWindowD.top; y < kWindowD.top + kWindowD.height; ++y) {
        for (int x = kWindowD.left; x < kWindowD.left + kWindowD.width; ++x) {
            const std::uint32_t got = pixel_at(*image, x, y);
            for (const int shift : {16, 8, 0}) {
                const double wanted = ((kArgbD >> shift) & 0xff) + ((kColourB >> shift) & 0xff) * (255.0 - alpha) / 255.0;
                if (std::abs(static_cast<double>((got >> shift) & 0xff) - wanted) > 1.0) ++off_by_more_than_rounding;
            }
        }
    }
    EXPECT_EQ(off_by_more_than_rounding, 0);
}

TEST_F(PrivacyCaptureOnXvfb, AWindowOverTheWholeScreenIsAllTheGrabShows) {
    painter_c.open_window(0, 0, kWidth, kHeight);
    painter_c.put(0, 0, kWidth, pattern(kWidth, kHeight, 5));
    show_privacy_screen();
    const auto image = grabber->grab(kScreen);
    ASSERT_TRUE(image);
    EXPECT_EQ(mismatches(*image, kScreen, [](int x, int y) { return pattern_pixel(x, y, 5); }), 0);
}

TEST_F(PrivacyCaptureOnXvfb, EscapeAtTheDisplayStillEndsItAndTheGrabFollows) {
    show_privacy_screen();
    EXPECT_EQ(grab_mismatches(kScreen), 0);
    EXPECT_TRUE(eventually([this] {
        server.type_escape();
        return eventually([this] { return !manager.is_active(); }, std::chrono::milliseconds(200));
    }));
    ASSERT_TRUE(eventually([this] { return server.privacy_windows().empty(); }));
    const auto image = grabber->grab(kScreen);
    ASSERT_TRUE(image);
    const std::vector<std::uint32_t> screen = server.screen_pixels();
    EXPECT_EQ(mismatches(*image, kScreen, [&](int x, int y) { return screen[std::size_t(y) * kWidth + x]; }), 0);
}

TEST(PrivacyCaptureWithoutComposite, TheViewerSeesThePrivacyScreenAndTheWarningComesOnce) {
    XvfbDisplay xvfb{{kWidth, kHeight, {"-extension", "Composite"}}};
    XServerView server{xvfb.name()};
    const auto grabber = open_screen_grabber_x11(xvfb.name().c_str());
    ASSERT_NE(grabber, nullptr);
    PrivacyScreenManager manager{open_privacy_overlay_x11(xvfb.name().c_str())};
    LogCapture log;

    for (int round = 0; round < 2; ++round) {
        manager.enable();
        ASSERT_TRUE(server.one_privacy_window_shown());
        ASSERT_TRUE(eventually([&] { return shows_privacy_screen(server.screen_pixels()); }));
        const std::vector<std::uint32_t> screen = server.screen_pixels();
        const auto image = grabber->grab(kScreen);
        ASSERT_TRUE(image);
        EXPECT_EQ(mismatches(*image, kScreen, [&](int x, int y) { return screen[std::size_t(y) * kWidth + x]; }), 0)
            << "round " << round;
        manager.disable();
        ASSERT_TRUE(eventually([&] { return server.privacy_windows().empty(); }));
    }
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with(kFallbackWarning); }),
              1);
}

}  // namespace
}  // namespace quillfen
