// Size and speed of the lossless encoder on what the host sends losslessly:
//   - tight rectangles around one or two freshly typed glyphs (one-colour and anti-aliased),
//     as the bytes a viewer receives at 10 keys a second with a 130-byte packet header;
//   - 64 x 64 and 256 x 64 tiles of terminal text;
//   - whole 1920 x 1080 screens (terminal text, a UI with gradients) that have come to rest,
//     in one piece and as four 1920 x 270 bands;
//   - a 640 x 360 photo-like region.
// Per case: encoded bytes and the median encode time.
// Targets: typing at 10 keys/s stays under 2 KB/s; no single encode of a resting screen or any
// part of it takes more than 30 ms. Exits 1 when a target is missed. Run a Release build.
#include "common/desktop_scenes.hpp"
#include "common/photo_like.hpp"
#include "common/sample_stats.hpp"
#include "core/capture/lossless_encoder.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace quillfen;
using namespace quillfen::bench;
using Clock = std::chrono::steady_clock;

constexpr double kKeysPerSecond = 10;
constexpr double kPacketHeaderBytes = 130;
constexpr double kTypingBytesPerSecondTarget = 2048;
constexpr double kEncodeMsTarget = 30;

struct Figures {
    std::size_t bytes;
    double median_ms;
};

Figures measure(LosslessEncoder& encoder, const Picture& picture) {
    const ScreenImage image{reinterpret_cast<const std::uint8_t*>(picture.pixels.data()), picture.width, picture.height,
                            static_cast<std::ptrdiff_t>(picture.width) * 4};
    const std::size_t pixels = picture.pixels.size();
    const int runs = pixels > 500'000 ? 9 : pixels > 50'000 ? 25 : 200;
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        bytes = encoder.encode(image).size();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return {bytes, median(times)};
}

struct Case {
    std::string name;
    Picture picture;
    bool typed;  // a typed-glyph rectangle, held to the typing target
};

int run() {
    const Picture terminal = terminal_screen(1920, 1080);
    const Picture ui = ui_screen(1920, 1080);
    const std::vector<Case> cases = {
        {"glyph 12x13, one colour", typed_glyphs("k", 12, 13, false), true},
        {"glyph 12x13, anti-aliased", typed_glyphs("k", 12, 13, true), true},
        {"glyph 12x13 'W', anti-aliased", typed_glyphs("W", 12, 13, true), true},
        {"two glyphs 24x16, one colour", typed_glyphs("ls", 24, 16, false), true},
        {"two glyphs 24x16, anti-aliased", typed_glyphs("ls", 24, 16, true), true},
        {"terminal tile 64x64", crop(terminal, 64, 64, 64, 64), false},
        {"terminal tile 256x64", crop(terminal, 0, 128, 256, 64), false},
        {"photo-like 640x360", Picture{640, 360, photo_like(640, 360, 3)}, false},
        {"terminal 1920x1080", terminal, false},
        {"terminal 1920x1080, one-colour glyphs", terminal_screen(1920, 1080, false), false},
        {"UI 1920x1080", ui, false},
    };

    LosslessEncoder encoder;
    bool met = true;
    std::printf("%-40s %10s %10s\n", "case", "bytes", "median ms");
    for (const Case& c : cases) {
        const Figures f = measure(encoder, c.picture);
        std::printf("%-40s %10zu %10.2f", c.name.c_str(), f.bytes, f.median_ms);
        if (c.typed) {
            const double rate = kKeysPerSecond * (kPacketHeaderBytes + static_cast<double>(f.bytes));
            const bool ok = rate <= kTypingBytesPerSecondTarget;
            met = met && ok;
            std::printf("   typing %.0f B/s (target <= %.0f) %s", rate, kTypingBytesPerSecondTarget, ok ? "ok" : "MISSED");
        }
        const bool fast = f.median_ms <= kEncodeMsTarget;
        met = met && fast;
        std::printf("%s\n", fast ? "" : "   encode MISSED (target <= 30 ms)");
    }

    // A resting screen sent as bands: each encode short, the total what the viewer waits for.
    for (const auto& [name, screen] : {std::pair<const char*, const Picture&>{"terminal", terminal}, {"UI", ui}}) {
        std::size_t bytes = 0;
        double total_ms = 0;
        double worst_ms = 0;
        for (int top = 0; top < screen.height; top += 270) {
            const Figures f = measure(encoder, crop(screen, 0, top, screen.width, 270));
            bytes += f.bytes;
            total_ms += f.median_ms;
            worst_ms = std::max(worst_ms, f.median_ms);
        }
        const bool fast = worst_ms <= kEncodeMsTarget;
        met = met && fast;
        std::printf("%-40s %10zu %10.2f   slowest band %.2f ms%s\n", (std::string(name) + " 1920x1080 as 4 bands").c_str(), bytes,
                    total_ms, worst_ms, fast ? "" : "   MISSED (target <= 30 ms)");
    }
    std::printf("%s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lossless_bench: %s\n", e.what());
        return 2;
    }
}
