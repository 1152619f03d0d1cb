// The capture engine on a real X server: what it sees of content painted on the root window.
#include "core/capture/region_update.hpp"
#include "core/capture/screen_capture_engine.hpp"

#include "platform/linux/screen_grabber_x11.hpp"
#include "support/decoded_jpeg.hpp"
#include "support/root_window_painter.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {
namespace {

using testing::decode_jpeg;
using testing::DecodedJpeg;
using testing::RootWindowPainter;
using testing::XvfbDisplay;

// Paints known content on the root window of an X server, runs the capture engine against it and
// checks sequence numbers, metadata and the pixels of the decoded JPEG. Painting comes before
// capturing, because an unforced capture yields a frame only if the screen or the chosen monitor
// changed since the last one. Tests on the Xvfb fixture usually open the server by name, while
// those for the platform factory set $DISPLAY first. Without a reachable server the engine is
// expected to deliver numbered placeholders instead. The size below is what the fixture's screen
// must have, since the gradient and the expected metadata are derived from it.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Packs the channels as 0xRRGGBB, so rgb(200, 30, 30) is 0xC81E1E. Nothing is masked: an argument
// outside 0 to 255 would spill into its neighbours.
std::uint32_t rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

// A smooth picture (JPEG keeps it well) in which red follows x, green follows y and blue both,
// so a flip, an offset or swapped channels show in the decoded frame.
struct Gradient {
    // Dividing by kWidth - 1 makes the last column exactly 255. The argument is a double because a
    // scaled frame is sampled between screen pixels.
    double red(double x) const { return x * 255.0 / (kWidth - 1); }
    double green(double y) const { return y * 255.0 / (kHeight - 1); }
    // Stays within 0 to 255: 255 in the top left corner, and 255 - (255 + 255) / 2 = 0 in the
    // bottom right.
    double blue(double x, double y) const { return 255.0 - (red(x) + green(y)) / 2; }

    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> out;
        out.reserve(std::size_t{kWidth} * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Rounding to nearest keeps the painted value within half a step of the formula
                // that the decoded frame is later compared with.
                out.push_back(rgb(static_cast<int>(std::lround(red(x))), static_cast<int>(std::lround(green(y))),
                                  static_cast<int>(std::lround(blue(x, y)))));
            }
        }
        return out;
    }
};

// Mean and largest difference, over all channels, between a decoded frame and the gradient
// sampled where each decoded pixel's centre falls on the screen.
struct Difference {
    double mean = 0;
    double largest = 0;
};

// Recomputes the gradient for the decoded pixels instead of scaling a reference picture, so one
// function serves frames of any size. The image must not be empty, as its size is a divisor.
Difference compare_with_gradient(const DecodedJpeg& image) {
    const Gradient g;
    const double sx = double{kWidth} / image.width, sy = double{kHeight} / image.height;
    double sum = 0, largest = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Pixel centres lie at + 0.5, hence the shift before and after scaling. At a width of
            // 1248 the step is about 1.538, so column 0 samples x = 0.27 and column 1247 samples x
            // = 1918.73; at full size fx is simply x.
            const double fx = (x + 0.5) * sx - 0.5, fy = (y + 0.5) * sy - 0.5;
            const std::uint8_t* p = image.at(x, y);
            for (const double d : {p[0] - g.red(fx), p[1] - g.green(fy), p[2] - g.blue(fx, fy)}) {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
        }
    }
    return {sum / (3.0 * image.width * image.height), largest};
}

// Average colour of a decoded frame.
std::array<double, 3> mean_colour(const DecodedJpeg& image) {
    std::array<double, 3> sum{};
    // The index modulo 3 picks the channel, which relies on packed RGB bytes without row padding.
    for (std::size_t i = 0; i < image.rgb.size(); ++i) sum[i % 3] += image.rgb[i];
    const double n = double(image.width) * image.height;
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Tells baseline from other JPEG kinds by the start-of-frame marker, looking at byte pairs instead
// of walking the segments. Compressed picture data cannot match, because there a 0xff byte is
// followed by a stuffed zero or a restart marker.
bool is_baseline(const std::vector<std::uint8_t>& jpeg) {
    bool sof0 = false;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty vector; empty
    // input gives false.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xff) continue;
        if (jpeg[i + 1] == 0xc0) sof0 = true;
        if (jpeg[i + 1] == 0xc1 || jpeg[i + 1] == 0xc2) return false;  // extended or progressive
    }
    return sof0;
}

class CaptureOnXvfb : public ::testing::Test {
protected:
    std::unique_ptr<ScreenCaptureEngine> make_engine(int monitor_idx = 1, double scale = 1.0, int quality = 70) {
        const std::string name = display.name();
        // The lambda holds its own copy of the name, so the factory stays valid after this
        // function returns.
        return std::make_unique<ScreenCaptureEngine>([name] { return open_screen_grabber_x11(name.c_str()); },
                                                     monitor_idx, scale, quality, 30);
    }

    XvfbDisplay display;
    // Must stay below display: members are initialised in declaration order, and this initialiser
    // asks display for its name.
    RootWindowPainter painter{display.name()};
};

TEST_F(CaptureOnXvfb, UnchangedScreenGivesNoFrameAndTheNextChangeTheNextSeq) {
    painter.put(0, 0, kWidth, Gradient{}.pixels());
    const auto engine = make_engine();
    ASSERT_TRUE(engine->has_grabber());

    // Seconds since the epoch from the system clock, to be comparable with the timestamp in the
    // metadata.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto first = engine->capture_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->metadata["seq"], 1);
    EXPECT_EQ(first->metadata["bytes_len"], first->jpeg.size());
    EXPECT_GE(first->metadata["timestamp"].get<double>(), before);
    std::vector<std::string> members;
    for (const auto& member : first->metadata.items()) members.push_back(member.key());
    // Comparing vectors checks the order of the members as well as their names.
    EXPECT_EQ(members, (std::vector<std::string>{"width", "height", "orig_width", "orig_height", "seq", "timestamp",
                                                 "bytes_len"}));

    // A capture without a frame must not use up a number, or the change painted below would not
    // get 2.
    EXPECT_FALSE(engine->capture_frame());
    EXPECT_FALSE(engine->capture_frame(false));
    EXPECT_EQ(engine->frame_count(), 1);

    painter.fill(0, 0, 300, 200, rgb(200, 30, 30));
    const auto changed = engine->capture_frame();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->metadata["seq"], 2);

    // A forced frame takes the next number even though nothing changed, and the capture after it
    // is again empty, so forcing lasts for one call.
    const auto forced = engine->capture_frame(true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->metadata["seq"], 3);
    EXPECT_FALSE(engine->capture_frame());
}

// However small a change, and wherever: each is seen, in whole frames and in region updates,
// where it is exactly the pixel that changed.
TEST_F(CaptureOnXvfb, EveryChangedPixelIsSeenWhereverItIs) {
    painter.fill(0, 0, kWidth, kHeight, rgb(90, 90, 90));
    // Two engines, one for whole frames and one for region updates, so that a change already taken
    // by one kind of capture cannot hide it from the other.
    const auto frames = make_engine();
    const auto regions = make_engine();
    ASSERT_TRUE(frames->capture_frame());
    ASSERT_TRUE(regions->capture_update(true, 70, std::chrono::steady_clock::now()));

    struct Change {
        int x, y;
        std::uint32_t colour;
    };
    const Change changes[] = {
        {1, 0, rgb(250, 250, 250)},  // between the pixels a sampling check would read
        {0, 0, rgb(0, 0, 90)},       // red and green only
        {63, 63, rgb(90, 90, 91)},   // a tile's last pixel, blue by one
        {64, 64, rgb(1, 2, 3)},      // the next tile's first
        {kWidth - 1, kHeight - 1, rgb(7, 7, 7)},
        {1919, 0, rgb(7, 7, 7)},
        {0, 1079, rgb(7, 7, 7)},
    };
    // The initial frame took number 1, so the seven changes are expected to bring 2 to 8.
    std::int64_t seq = 1;
    for (const Change& c : changes) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Earlier changes stay on the screen. The single rectangle expected below therefore also
        // shows that the previous ones were recorded as sent.
        painter.fill(c.x, c.y, 1, 1, c.colour);
        const auto frame = frames->capture_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->metadata["seq"], ++seq);
        EXPECT_FALSE(frames->capture_frame());

        const auto update = regions->capture_update(false, 70, std::chrono::steady_clock::now());
        ASSERT_TRUE(update);
        const auto payload = RegionUpdatePayload::read(update->payload);
        ASSERT_TRUE(payload);
        ASSERT_EQ(payload->rects.size(), 1u);
        EXPECT_EQ(payload->rects[0].area, (PixelRect{c.x, c.y, 1, 1}));
        // JPEG is lossy, and a step of one in blue, as at 63,63, need not survive it.
        EXPECT_NE(payload->rects[0].format, ImageFormat::jpeg);
    }
}

struct PresetCase {
    std::string preset;
    int width;
    int height;
};

// gtest finds this by argument-dependent lookup and prints the preset's name for a parameter
// instead of its raw bytes.
void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.preset; }


class CapturePresetOnXvfb : public CaptureOnXvfb, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(CapturePresetOnXvfb, FrameHasThePresetSizeAndDecodesToThePaintedPicture) {
    painter.put(0, 0, kWidth, Gradient{}.pixels());
    const auto engine = make_engine();
    engine->set_quality(GetParam().preset);

    const auto frame = engine->capture_frame(true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->metadata["width"], GetParam().width);
    EXPECT_EQ(frame->metadata["height"], GetParam().height);
    // The original size stays that of the screen whatever the preset scales the frame to.
    EXPECT_EQ(frame->metadata["orig_width"], kWidth);
    EXPECT_EQ(frame->metadata["orig_height"], kHeight);

    const DecodedJpeg image = decode_jpeg(frame->jpeg);
    EXPECT_EQ(image.width, GetParam().width);
    EXPECT_EQ(image.height, GetParam().height);
    EXPECT_EQ(image.subsampling, TJSAMP_420);
    EXPECT_TRUE(is_baseline(frame->jpeg));
    const Difference difference = compare_with_gradient(image);
    // The limits leave room for JPEG loss and scaling but not for a wrong picture. Flipped top to
    // bottom, green would be off by 127.5 on average, blue by half that and red by nothing, a mean
    // of 63.75.
    EXPECT_LT(difference.mean, 3.0);
    EXPECT_LT(difference.largest, 20.0);
}

// The sizes are the screen times 1, 0.85 and 0.65: 1920 * 0.85 = 1632 and 1080 * 0.65 = 702.
INSTANTIATE_TEST_SUITE_P(Presets, CapturePresetOnXvfb,
                         ::testing::Values(PresetCase{"high", 1920, 1080}, PresetCase{"balanced", 1632, 918},
                                           PresetCase{"fast", 1248, 702}),
                         [](const auto& test_info) { return test_info.param.preset; });

TEST_F(CaptureOnXvfb, SetMonitorInRangeForcesTheNextFrameAndOutOfRangeChangesNothing) {
    painter.put(0, 0, kWidth, Gradient{}.pixels());
    const auto engine = make_engine();
    ASSERT_TRUE(engine->capture_frame());

    // With one monitor the valid indices are 0, the virtual screen, and 1. The empty capture shows
    // that a rejected index does not force a frame either.
    for (const int idx : {-1, 2, 99}) {
        engine->set_monitor(idx);
        EXPECT_EQ(engine->monitor_idx(), 1) << idx;
        EXPECT_FALSE(engine->capture_frame()) << idx;
    }

    engine->set_monitor(1);
    ASSERT_TRUE(engine->capture_frame()) << "same monitor, unchanged screen";
    engine->set_monitor(0);
    const auto frame = engine->capture_frame();
    ASSERT_TRUE(frame) << "the virtual screen";
    // The first frame, the one for the same monitor and this one make three; the rejected indices
    // used no number.
    EXPECT_EQ(frame->metadata["seq"], 3);
}

// Points $DISPLAY somewhere for one test; the platform factory reads it.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::optional<std::string>& value) {
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        if (value) {
            setenv("DISPLAY", value->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    // The optional keeps "was unset" apart from "was set to an empty string", so either state
    // comes back as it was.
    ~ScopedDisplay() {
        if (saved_) {
            setenv("DISPLAY", saved_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(CaptureOnXvfb, OneMonitorIsOneDescriptorWithIdOne) {
    // Has to precede the engine, whose factory finds the server through the environment.
    const ScopedDisplay env(display.name());
    ScreenCaptureEngine engine(make_screen_grabber);  // the platform's own grabber, found through $DISPLAY
    ASSERT_TRUE(engine.has_grabber());
    EXPECT_EQ(engine.monitor_idx(), 1);
    EXPECT_EQ(engine.get_monitor_info().dump(),
              R"([{"id":1,"name":"Display 1","width":1920,"height":1080,"left":0,"top":0}])");
}

void run_xrandr(const std::string& display, const std::string& args) {
    const std::string command = "xrandr -display " + display + " " + args + " >/dev/null";
    // ASSERT_EQ returns from this helper alone; the calling test records the failure but runs on.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(CaptureOnXvfb, TwoRandRMonitorsAreTwoDescriptorsAndEachCapturesItsOwnArea) {
    // Giving the server's only output to "left" replaces the automatic monitor.
    run_xrandr(display.name(), "--setmonitor left 1000/264x1080/286+0+0 screen");
    // The two areas meet at x = 1000 and 1000 + 920 reaches the right edge, but this one starts
    // 100 rows down, so a lost vertical offset shows.
    run_xrandr(display.name(), "--setmonitor right 920/243x600/159+1000+100 none");
    // Black around the coloured areas exposes a wrong crop: taken from y = 0, the right monitor
    // would include 100 black rows of 600, and its mean green would fall from 200 to about 167.
    painter.fill(0, 0, kWidth, kHeight, rgb(0, 0, 0));
    painter.fill(0, 0, 1000, 1080, rgb(220, 40, 40));
    painter.fill(1000, 100, 920, 600, rgb(40, 200, 60));

    const auto engine = make_engine(2);
    EXPECT_EQ(engine->monitor_idx(), 2);
    // Entry 0 is the whole virtual screen. The descriptors below leave it out and count from 1.
    EXPECT_EQ(engine->monitors().front(), (MonitorRect{0, 0, 1920, 1080}));
    EXPECT_EQ(engine->get_monitor_info(), Json::parse(R"([
        {"id": 1, "name": "Display 1", "width": 1000, "height": 1080, "left": 0, "top": 0},
        {"id": 2, "name": "Display 2", "width": 920, "height": 600, "left": 1000, "top": 100}])"));

    const auto right = engine->capture_frame();
    ASSERT_TRUE(right);
    const DecodedJpeg right_image = decode_jpeg(right->jpeg);
    EXPECT_EQ(right_image.width, 920);
    EXPECT_EQ(right_image.height, 600);
    const auto green = mean_colour(right_image);
    EXPECT_NEAR(green[0], 40, 4);
    EXPECT_NEAR(green[1], 200, 4);
    EXPECT_NEAR(green[2], 60, 4);

    engine->set_monitor(1);
    const auto left = engine->capture_frame();
    ASSERT_TRUE(left);
    const auto red = mean_colour(decode_jpeg(left->jpeg));
    EXPECT_NEAR(red[0], 220, 4);
    EXPECT_NEAR(red[1], 40, 4);
    EXPECT_EQ(left->metadata["orig_width"], 1000);
}

// Unset, or a display number far above those the Xvfb fixture uses, where no server answers.
class CaptureWithoutDisplay : public ::testing::TestWithParam<std::optional<std::string>> {};

TEST_P(CaptureWithoutDisplay, FallsBackToOneMonitorAndCountingPlaceholders) {
    const ScopedDisplay env(GetParam());
    ScreenCaptureEngine engine(make_screen_grabber);
    EXPECT_FALSE(engine.has_grabber());
    // Index 0 here, not 1 as with a real monitor. The descriptor claims 1920x1080 although the
    // placeholder frames are 1280x720.
    EXPECT_EQ(engine.monitor_idx(), 0);
    EXPECT_EQ(engine.get_monitor_info().dump(),
              R"([{"id":0,"name":"Display 0","width":1920,"height":1080,"left":0,"top":0}])");

    for (int seq = 1; seq <= 3; ++seq) {
        // Not forced, yet a frame is due on each call: the rule that an unchanged screen gives
        // none does not apply to placeholders.
        const auto frame = engine.capture_frame();
        ASSERT_TRUE(frame) << seq;
        EXPECT_EQ(frame->metadata["seq"], seq);
        EXPECT_EQ(frame->metadata["width"], 1280);
        EXPECT_EQ(frame->metadata["height"], 720);
        EXPECT_EQ(frame->metadata["orig_width"], 1280);
        EXPECT_EQ(frame->metadata["orig_height"], 720);
        const DecodedJpeg image = decode_jpeg(frame->jpeg);
        EXPECT_EQ(image.width, 1280);
        EXPECT_NEAR(image.at(5, 5)[2], 42, 4);
    }
}

// The name generator asks whether the optional holds a value: nullopt becomes DisplayUnset,
// ":4242" becomes DeadDisplay.
INSTANTIATE_TEST_SUITE_P(NoDisplay, CaptureWithoutDisplay,
                         ::testing::Values(std::nullopt, std::optional<std::string>(":4242")),
                         [](const auto& test_info) { return test_info.param ? "DeadDisplay" : "DisplayUnset"; });

}  // namespace
}  // namespace quillfen
