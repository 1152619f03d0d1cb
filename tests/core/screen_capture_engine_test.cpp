// The capture engine against a scripted screen: construction, presets, failures and buffers.
#include "core/capture/screen_capture_engine.hpp"

#include "support/decoded_jpeg.hpp"
#include "support/fake_screen_grabber.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillfen {
namespace {

using testing::decode_jpeg;
using testing::FakeScreen;

// Drives the capture engine with a fake screen and checks the monitor it settles on, the values
// its presets set and the frames it returns. A test wraps the fake in a factory for the engine and
// can keep its own pointer, so that it can change the picture or make grabs fail between captures.
// The frame tests depend on call order, because a capture is judged against the picture sent
// before it and frames are numbered in sequence.
constexpr MonitorRect kScreen{0, 0, 64, 32};

// A packed BGRX picture of kScreen's size in one colour.
std::vector<std::uint8_t> solid(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    // Rows follow each other without padding: 64 x 32 pixels of 4 bytes give 8192 bytes.
    std::vector<std::uint8_t> bgrx;
    for (int i = 0; i < kScreen.width * kScreen.height; ++i) bgrx.insert(bgrx.end(), {blue, green, red, 0});
    return bgrx;
}

// The lambda holds a shared pointer, so the fake lives as long as the factory does, and grabbers
// made from it see what the test changes later.
ScreenGrabberFactory serving(const std::shared_ptr<FakeScreen>& screen) {
    return [screen] { return screen->grabber(); };
}

// The name becomes part of the test's name, so it must be unique and keep to characters GoogleTest
// accepts there.
struct StartCase {
    std::string name;
    std::vector<MonitorRect> monitors;  // empty: the factory yields no grabber
    int requested;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartCase; failures then show the case's name.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }


class EngineStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(EngineStart, MonitorIndexOutOfRangeIsCorrected) {
    const StartCase& c = GetParam();
    // Yields a null grabber unless the case lists monitors, which stands for a screen that cannot
    // be opened.
    ScreenGrabberFactory factory = [] { return std::unique_ptr<ScreenGrabber>(); };
    if (!c.monitors.empty()) factory = serving(FakeScreen::create(c.monitors));
    const ScreenCaptureEngine engine(factory, c.requested, 1.0, 70, 30);
    EXPECT_EQ(engine.monitor_idx(), c.expected);
    EXPECT_EQ(engine.has_grabber(), !c.monitors.empty());
}

// The combined rect spans both monitors: it starts at -1280, is 1280 + 1920 = 3200 wide and as
// high as the taller one.
const MonitorRect kLeft{-1280, 0, 1280, 1024}, kRight{0, 0, 1920, 1080}, kAll{-1280, 0, 3200, 1080};

// Index 0 is the whole virtual screen and is valid. With three entries, 3 and -1 both fall back to
// 1, the first single monitor. Without a grabber the fallback list has one entry, so even 1 is out
// of range and becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineStart,
    ::testing::Values(StartCase{"SecondOfTwoKept", {kAll, kLeft, kRight}, 2, 2},
                      StartCase{"VirtualScreenKept", {kAll, kLeft, kRight}, 0, 0},
                      StartCase{"PastTheEndOfTwo", {kAll, kLeft, kRight}, 3, 1},
                      StartCase{"NegativeOfTwo", {kAll, kLeft, kRight}, -1, 1},
                      StartCase{"PastTheEndOfOne", {kRight, kRight}, 7, 1},
                      StartCase{"NoGrabberDefault", {}, 1, 0},
                      StartCase{"NoGrabberNegative", {}, -3, 0}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(EngineStart, ThePrimaryMonitorIsTheGrabbersAndOutlivesIt) {
    const auto screen = FakeScreen::create({kAll, kLeft, kRight});
    screen->set_primary(kRight);  // not the first: the system's order need not put it there
    ScreenCaptureEngine engine(serving(screen), 1, 1.0, 70, 30);
    EXPECT_EQ(engine.primary_monitor(), kRight);
    // Closing drops the grabber, so the second check passes only if the engine keeps the primary
    // monitor itself.
    engine.close();
    EXPECT_EQ(engine.primary_monitor(), kRight);
}

TEST(EngineStart, AGrabberThatFailsToOpenOrKnowsNoMonitorMeansTheFallbackList) {
    const ScreenGrabberFactory throwing = []() -> std::unique_ptr<ScreenGrabber> {
        throw std::runtime_error("no screen");
    };
    // A factory that throws and a grabber with an empty monitor list must end in the same state.
    for (const ScreenGrabberFactory& factory : {throwing, serving(FakeScreen::create({}))}) {
        ScreenCaptureEngine engine(factory, 1, 1.0, 70, 30);
        EXPECT_FALSE(engine.has_grabber());
        EXPECT_EQ(engine.monitors(), (std::vector<MonitorRect>{{0, 0, 1920, 1080}}));
        EXPECT_EQ(engine.primary_monitor(), (MonitorRect{0, 0, 1920, 1080}));
        const auto frame = engine.capture_frame();
        ASSERT_TRUE(frame);
        // The frame is 1280 wide although the fallback monitor is 1920, which marks it as the
        // placeholder.
        EXPECT_EQ(frame->metadata["orig_width"], 1280);
    }
}

TEST(EngineQuality, PresetsSetScaleQualityAndFrameRateAndUnknownNamesChangeNothing) {
    ScreenCaptureEngine engine(serving(FakeScreen::create({kScreen, kScreen})), 1, 1.0, 70, 30);
    struct Expected {
        std::string preset;
        double scale;
        int quality;
        int max_fps;
    };
    // Order matters: the unknown names follow "high" and must leave its values standing.
    // "Balanced" with a capital counts as unknown, and the final "balanced" shows that a known
    // name still takes effect.
    for (const Expected& e : {Expected{"fast", 0.65, 55, 25}, Expected{"high", 1.0, 85, 45},
                              Expected{"ultra", 1.0, 85, 45}, Expected{"", 1.0, 85, 45},
                              Expected{"Balanced", 1.0, 85, 45}, Expected{"balanced", 0.85, 70, 30}}) {
        engine.set_quality(e.preset);
        EXPECT_EQ(engine.scale(), e.scale) << e.preset;
        EXPECT_EQ(engine.quality(), e.quality) << e.preset;
        EXPECT_EQ(engine.max_fps(), e.max_fps) << e.preset;
    }
}

TEST(EngineFrames, UnchangedScreenCostsOneGrabAndFailedGrabsArePlaceholdersThatLeaveThePictureSent) {
    const auto screen = FakeScreen::create({kScreen, kScreen});
    screen->show(kScreen, solid(10, 20, 30));
    ScreenCaptureEngine engine(serving(screen), 1, 1.0, 70, 30);

    const auto first = engine.capture_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->metadata["width"], 64);

    EXPECT_FALSE(engine.capture_frame());
    // The second capture returned no frame but still had to grab once to find the screen
    // unchanged.
    EXPECT_EQ(screen->grab_count(), 2);

    screen->set_failing(true);
    const auto placeholder = engine.capture_frame();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->metadata["width"], 1280);
    // The unchanged capture in between used up no sequence number, so the placeholder directly
    // follows the first frame.
    EXPECT_EQ(placeholder->metadata["seq"], 2);

    screen->set_failing(false);
    // If the placeholder replaced the remembered picture, the restored screen would look changed
    // and be sent again.
    EXPECT_FALSE(engine.capture_frame()) << "the screen is as it was before the failure";

    engine.close();
    EXPECT_FALSE(engine.has_grabber());
    EXPECT_EQ(engine.monitors().size(), 2u);
    const auto after_close = engine.capture_frame();
    ASSERT_TRUE(after_close);
    EXPECT_EQ(after_close->metadata["orig_width"], 1280);
    EXPECT_EQ(after_close->metadata["seq"], 3);
}

TEST(EngineFrames, PaddedRowsAreReadThroughTheirStride) {
    // Left half blue, right half red; every row carries 16 bytes of white padding.
    const std::ptrdiff_t stride = kScreen.width * 4 + 16;
    // A row takes 272 bytes, of which 256 are pixels. Code that ignored the stride would start row
    // y 4y pixels too early and mix white padding into the picture.
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(stride) * kScreen.height, 0xff);
    for (int y = 0; y < kScreen.height; ++y) {
        for (int x = 0; x < kScreen.width; ++x) {
            std::uint8_t* p = bgrx.data() + y * stride + x * 4;
            const bool left = x < kScreen.width / 2;
            p[0] = left ? 200 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 200;
        }
    }
    const auto screen = FakeScreen::create({kScreen, kScreen});
    screen->show(kScreen, bgrx, stride);

    for (const double scale : {1.0, 0.5}) {
        // A new engine for each scale has sent nothing yet, so the same picture is not held back
        // as unchanged.
        ScreenCaptureEngine engine(serving(screen), 1, scale, 90, 30);
        const auto frame = engine.capture_frame();
        ASSERT_TRUE(frame);
        const auto image = decode_jpeg(frame->jpeg);
        ASSERT_EQ(image.width, static_cast<int>(kScreen.width * scale));
        const int y = image.height / 2;
        // Decoded pixels are in red, green, blue order, the reverse of the source, so blue is
        // index 2. Sampling near the outer edges avoids the colour border in the middle, and the
        // tolerance of 12 allows for JPEG loss.
        EXPECT_NEAR(image.at(2, y)[2], 200, 12) << scale;
        EXPECT_NEAR(image.at(2, y)[0], 0, 12) << scale;
        EXPECT_NEAR(image.at(image.width - 3, y)[0], 200, 12) << scale;
        EXPECT_NEAR(image.at(image.width - 3, y)[2], 0, 12) << scale;
    }
}

TEST(EngineFrames, ScalingAndEncodingFailuresAreRaised) {
    const auto screen = FakeScreen::create({kScreen, kScreen});
    screen->show(kScreen, solid(1, 2, 3));

    // 64 x 0.01 is 0.64, less than one pixel. The constructor accepts the scale, and the error
    // comes only with the capture.
    ScreenCaptureEngine too_small(serving(screen), 1, 0.01, 70, 30);
    EXPECT_THROW(too_small.capture_frame(), std::invalid_argument);

    // JPEG quality ends at 100; here too construction succeeds and the capture throws.
    ScreenCaptureEngine bad_quality(serving(screen), 1, 1.0, 101, 30);
    EXPECT_THROW(bad_quality.capture_frame(), std::runtime_error);
}

}  // namespace
}  // namespace quillfen
