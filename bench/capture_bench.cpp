// Speed and memory of the capture pipeline on a private 1920 x 1080 Xvfb whose screen shows a
// busy, photo-like picture that changes before every frame:
//   - median milliseconds per capture_frame() for the presets "high", "balanced" and "fast",
//     and for an unchanged screen; JPEG bytes per frame;
//   - the bare parts alone, on the same pixels: one MIT-SHM grab, one libyuv scale, one
//     libturbojpeg encode;
//   - resident memory before and after 1,000 frames;
//   - "balanced" frames and bare grabs of a full-screen window with the privacy screen off and
//     on (then the grabber puts the desktop together beneath it);
//   - region updates: a pass over an unchanged screen, and a pass that finds, encodes and
//     keeps one typed letter's change (a 6 x 13 glyph somewhere new each time).
// Targets: each preset within 1.3x the sum of its parts, unchanged <= 2 ms (a grab and a compare
// of every pixel with the grab before, about a millisecond each), no RSS growth, a
// frame with the privacy screen on within 1.5x of one with it off, a one-glyph region pass
// <= 3 ms.
// Exits 1 when a target is missed. Run a Release build.
#include "common/photo_like.hpp"
#include "common/sample_stats.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "platform/linux/privacy_overlay_x11.hpp"
#include "platform/linux/screen_grabber_x11.hpp"
#include "support/root_window_painter.hpp"
#include "support/x_server_view.hpp"
#include "support/xvfb_display.hpp"

#include <libyuv/scale_argb.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quillfen;
using bench::median;
using bench::photo_like;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 6;
constexpr int kWarmUpFrames = 20;
constexpr int kBandRows = 16;

struct Preset {
    const char* name;
    double scale;
    int quality;
};
constexpr Preset kPresets[] = {{"high", 1.0, 85}, {"balanced", 0.85, 70}, {"fast", 0.65, 55}};

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The three parts of a frame done by hand with nothing around them: a grab through its own
// connection and shared segment, libyuv's scale and libturbojpeg's encode.
class BarePipeline {
public:
    explicit BarePipeline(const std::string& display)
        : grabber_(open_screen_grabber_x11(display.c_str())), compressor_(tjInitCompress()),
          jpeg_(tjAlloc(static_cast<int>(tjBufSize(kWidth, kHeight, TJSAMP_420)))) {
        if (!grabber_ || !compressor_ || !jpeg_) throw std::runtime_error("cannot set up the bare parts");
        screen_ = grabber_->monitors().at(1);
    }
    ~BarePipeline() {
        tjFree(jpeg_);
        tjDestroy(compressor_);
    }

    // Milliseconds of grab, scale (0 when the preset keeps the size) and encode.
    std::array<double, 3> run(const Preset& preset) {
        std::array<double, 3> ms{};
        auto start = Clock::now();
        const auto image = grabber_->grab(screen_);
        if (!image) throw std::runtime_error("grab failed");
        ms[0] = elapsed_ms(start);

        const int width = static_cast<int>(kWidth * preset.scale), height = static_cast<int>(kHeight * preset.scale);
        const std::uint8_t* pixels = image->pixels;
        int stride = static_cast<int>(image->stride);
        if (preset.scale < 0.99) {
            scaled_.resize(std::size_t(width) * height * 4);
            start = Clock::now();
            libyuv::ARGBScale(image->pixels, stride, kWidth, kHeight, scaled_.data(), width * 4, width, height,
                              libyuv::kFilterBilinear);
            ms[1] = elapsed_ms(start);
            pixels = scaled_.data();
            stride = width * 4;
        }

        start = Clock::now();
        unsigned long size = tjBufSize(kWidth, kHeight, TJSAMP_420);
        if (tjCompress2(compressor_, pixels, width, stride, height, TJPF_BGRX, &jpeg_, &size, TJSAMP_420,
                        preset.quality, TJFLAG_NOREALLOC) != 0) {
            throw std::runtime_error("encode failed");
        }
        ms[2] = elapsed_ms(start);
        return ms;
    }

private:
    std::unique_ptr<ScreenGrabber> grabber_;
    MonitorRect screen_;
    tjhandle compressor_;
    unsigned char* jpeg_;
    std::vector<std::uint8_t> scaled_;
};

struct PrivacyPass {
    double frame_ms;
    double grab_ms;
};

// The pictures shown in a full-screen window, as an application shows them: the root's own
// pixels are no window's and so not what the grab shows beneath the privacy screen.
bool measure_privacy_screen(const std::string& display, ScreenCaptureEngine& engine,
                            const std::vector<std::vector<std::uint32_t>>& pictures, int timed_frames) {
    testing::RootWindowPainter window{display};
    window.open_window(0, 0, kWidth, kHeight);
    testing::XServerView server{display};
    const auto grabber = open_screen_grabber_x11(display.c_str());
    if (!grabber) throw std::runtime_error("no grabber on " + display);
    const MonitorRect screen = grabber->monitors().at(1);
    PrivacyScreenManager privacy(open_privacy_overlay_x11(display.c_str()));
    engine.set_quality("balanced");

    int shown = 0;
    auto pass = [&] {
        std::vector<double> frame_ms, grab_ms;
        for (int i = -kWarmUpFrames; i < timed_frames; ++i) {
            window.put(0, 0, kWidth, pictures[static_cast<std::size_t>(++shown % kPictures)]);
            auto start = Clock::now();
            // Beneath the privacy screen a black or unchanged frame would be skipped: this
            // also proves that the changing window is what the engine reads.
            if (!engine.capture_frame()) throw std::runtime_error("a changed window gave no frame");
            const double frame = elapsed_ms(start);
            start = Clock::now();
            if (!grabber->grab(screen)) throw std::runtime_error("grab failed");
            const double grab = elapsed_ms(start);
            if (i < 0) continue;
            frame_ms.push_back(frame);
            grab_ms.push_back(grab);
        }
        return PrivacyPass{median(frame_ms), median(grab_ms)};
    };

    const PrivacyPass off = pass();
    privacy.enable();
    if (!server.one_privacy_window_shown()) throw std::runtime_error("the privacy screen did not appear");
    const PrivacyPass on = pass();
    privacy.disable();

    const double ratio = on.frame_ms / off.frame_ms;
    std::printf("\nprivacy screen, \"balanced\", a full-screen window changing before every frame\n");
    std::printf("%-10s %10s %10s\n", "privacy", "frame ms", "grab ms");
    std::printf("%-10s %10.2f %10.2f\n", "off", off.frame_ms, off.grab_ms);
    std::printf("%-10s %10.2f %10.2f   %+.2f ms a frame, %.2fx%s\n", "on", on.frame_ms, on.grab_ms,
                on.frame_ms - off.frame_ms, ratio, ratio <= 1.5 ? "" : "  (target 1.5x missed)");
    return ratio <= 1.5;
}

// Region updates on a still photo-like screen sent exactly: what a pass costs when nothing
// changed, and when one glyph did.
bool measure_region_passes(const std::string& display, testing::RootWindowPainter& painter, int timed_frames) {
    ScreenCaptureEngine engine([display] { return open_screen_grabber_x11(display.c_str()); }, 1, 1.0, 70, 30);
    engine.set_quality("balanced");
    auto now = Clock::now();
    engine.capture_update(true, 70, now);
    // Past the rest time, passes send the exact copy until there is nothing left to send.
    for (int i = 0; i < 50; ++i) engine.capture_update(false, 70, now += std::chrono::seconds(1));

    std::vector<double> still_ms, glyph_ms, glyph_bytes;
    const std::vector<std::uint32_t> glyph(6 * 13, 0xf0f0f0);
    for (int i = 0; i < timed_frames; ++i) {
        auto start = Clock::now();
        if (engine.capture_update(false, 70, now += std::chrono::milliseconds(33))) {
            throw std::runtime_error("an unchanged screen gave an update");
        }
        still_ms.push_back(elapsed_ms(start));
        painter.put(100 + (i * 7) % 1700, 100 + (i * 13) % 800, 6, glyph);
        start = Clock::now();
        const auto update = engine.capture_update(false, 70, now += std::chrono::milliseconds(33));
        glyph_ms.push_back(elapsed_ms(start));
        if (!update || update->rect_count != 1) throw std::runtime_error("a glyph gave no update of one rect");
        glyph_bytes.push_back(static_cast<double>(update->payload.size()));
    }
    const bool ok = median(glyph_ms) <= 3.0;
    std::printf("\nregion updates, \"balanced\", a still photo-like screen sent exactly\n");
    std::printf("%-22s %10.3f\n", "unchanged pass ms", median(still_ms));
    std::printf("%-22s %10.3f   payload %.0f bytes%s\n", "one-glyph pass ms", median(glyph_ms), median(glyph_bytes),
                ok ? "" : "  (target 3 ms missed)");
    return ok;
}

int run(int argc, char** argv) {
    const int timed_frames = argc > 1 ? std::stoi(argv[1]) : 120;
    const int memory_frames = argc > 2 ? std::stoi(argv[2]) : 1000;
    testing::XvfbDisplay display{{kWidth, kHeight, {}}};
    testing::RootWindowPainter painter{display.name()};
    std::vector<std::vector<std::uint32_t>> pictures;
    for (int i = 0; i < kPictures; ++i) pictures.push_back(photo_like(kWidth, kHeight, i));

    const std::string name = display.name();
    ScreenCaptureEngine engine([name] { return open_screen_grabber_x11(name.c_str()); }, 1, 1.0, 70, 30);
    if (!engine.has_grabber()) throw std::runtime_error("no grabber on " + name);
    BarePipeline bare(name);

    int shown = 0;
    auto change_screen = [&] { painter.put(0, 0, kWidth, pictures[static_cast<std::size_t>(++shown % kPictures)]); };

    std::printf("capture_bench: %d x %d Xvfb %s; medians of %d frames; the screen changes before every frame\n"
                "and the bare parts run on the same picture as the engine\n\n",
                kWidth, kHeight, name.c_str(), timed_frames);
    std::printf("%-10s %10s %12s %10s %10s %10s %10s %10s %8s\n", "preset", "frame ms", "JPEG bytes", "grab ms",
                "scale ms", "encode ms", "sum", "bare pass", "ratio");
    bool ok = true;
    for (const Preset& preset : kPresets) {
        engine.set_quality(preset.name);
        std::vector<double> frame_ms, bytes, grab_ms, scale_ms, encode_ms, bare_ms;
        for (int i = -kWarmUpFrames; i < timed_frames; ++i) {
            // Both see the same new picture; which goes first alternates, so neither always
            // finds the server's pixels warm in the cache.
            change_screen();
            std::array<double, 3> parts{};
            double ms = 0;
            std::optional<CapturedFrame> frame;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + i) % 2 == 0) {
                    parts = bare.run(preset);
                } else {
                    const auto start = Clock::now();
                    frame = engine.capture_frame();
                    ms = elapsed_ms(start);
                }
            }
            if (!frame) throw std::runtime_error("a changed screen gave no frame");
            if (i < 0) continue;
            frame_ms.push_back(ms);
            bytes.push_back(static_cast<double>(frame->jpeg.size()));
            grab_ms.push_back(parts[0]);
            scale_ms.push_back(parts[1]);
            encode_ms.push_back(parts[2]);
            bare_ms.push_back(parts[0] + parts[1] + parts[2]);
        }
        // The target compares like with like: a frame's time with the time of its three bare
        // parts in the same pass. On a loaded machine a pass is now and then preempted; the
        // median of whole passes sees that as often for both, the sum of per-part medians never.
        const double parts_ms = median(grab_ms) + median(scale_ms) + median(encode_ms);
        const double ratio = median(frame_ms) / median(bare_ms);
        ok = ok && ratio <= 1.3;
        std::printf("%-10s %10.2f %12.0f %10.2f %10.2f %10.2f %10.2f %10.2f %7.2fx%s\n", preset.name,
                    median(frame_ms), median(bytes), median(grab_ms), median(scale_ms), median(encode_ms), parts_ms,
                    median(bare_ms), ratio,
                    ratio <= 1.3 ? "" : "  (target 1.3x missed)");
    }

    engine.set_quality("balanced");
    engine.capture_frame(true);
    std::vector<double> unchanged;
    for (int i = 0; i < timed_frames; ++i) {
        const auto start = Clock::now();
        if (engine.capture_frame()) throw std::runtime_error("an unchanged screen gave a frame");
        unchanged.push_back(elapsed_ms(start));
    }
    std::printf("%-10s %10.3f%s\n", "unchanged", median(unchanged), median(unchanged) <= 2.0 ? "" : "  (target 2 ms missed)");
    ok = ok && median(unchanged) <= 2.0;

    // Memory over 1,000 changed frames, after a warm-up that creates every scratch buffer. A
    // band of rows from another picture is enough to change the fingerprint and costs little
    // to paint.
    auto change_band = [&](int i) {
        const int top = (i * kBandRows) % (kHeight - kBandRows);
        const int source_row = (i * 37 + 5) % (kHeight - kBandRows);
        const auto& picture = pictures[static_cast<std::size_t>(i % kPictures)];
        painter.put(0, top, kWidth,
                    std::span(picture).subspan(std::size_t(source_row) * kWidth, std::size_t(kBandRows) * kWidth));
    };
    for (int i = 0; i < kWarmUpFrames; ++i) {
        change_band(i);
        engine.capture_frame();
    }
    const long before = resident_kib();
    const auto start = Clock::now();
    for (int i = 0; i < memory_frames; ++i) {
        change_band(kWarmUpFrames + i);
        if (!engine.capture_frame()) throw std::runtime_error("a changed band gave no frame");
    }
    const long after = resident_kib();
    std::printf("\nRSS before %ld KiB, after %d frames %ld KiB (%+ld KiB) in %.1f s\n", before, memory_frames, after,
                after - before, elapsed_ms(start) / 1000);
    ok = ok && after <= before;
    ok = measure_region_passes(name, painter, timed_frames) && ok;
    return measure_privacy_screen(name, engine, pictures, timed_frames) && ok ? 0 : 1;
}

}  // namespace

// Arguments, for profiling runs: frames per median (120) and frames of the memory run (1,000).
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Caught here so that the Xvfb is stopped on the way out.
        std::fprintf(stderr, "capture_bench: %s\n", e.what());
        return 2;
    }
}
