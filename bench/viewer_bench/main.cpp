// The viewer page end to end: the real quillfen (this build) on a private 1920 x 1080 Xvfb whose
// screen changes continuously (session_bench's moving scene, a new picture every 15 ms with its
// step number in marker blocks), and headless chromium viewing it at "balanced" through the
// program's own relay. Measured in the page, over a window after a warm-up:
//   - frames drawn per second;
//   - decode-and-draw milliseconds per frame (the JPEG's decode plus its draw on the canvas,
//     without the wait for the animation frame), median and p95;
//   - change-to-draw: from the moment a change of the screen was asked of the X server to the
//     draw of the first frame that shows it (a frame showing the same step again is not one).
//     The page reads the step's marker back from the drawn canvas; this process knows when each
//     step was asked for. The page's clock is put on this machine's monotonic clock by the
//     quickest of a few round trips (error under 1 ms).
// Targets: >= 28 fps drawn, decode-and-draw median < 10 ms, change-to-draw median < 60 ms.
// Exits 1 when one is missed. Run a Release build; it binds the program's fixed ports.
#include "common/sample_stats.hpp"
#include "common/moving_scene.hpp"
#include "common/quillfen_program.hpp"

#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace quillfen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kMarkerCycle = bench::kSceneStep * (1 << bench::MovingScene::kMarkerBits);  // 3.84 s
constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;
constexpr auto kProbeTimeout = 90s;

constexpr double kTargetFps = 28;
constexpr double kTargetDecodeDrawMs = 10;
constexpr double kTargetChangeMs = 60;

// Where the moving scene's marker blocks are read, as fractions of the picture, in bit order.
std::string marker_points() {
    constexpr int kScale = 1 << 20;  // fine enough that the fractions are the blocks' centres
    nlohmann::json points = nlohmann::json::array();
    bench::MovingScene::read_marker(kScale, kScale, [&](int x, int y) {
        points.push_back({static_cast<double>(x) / kScale, static_cast<double>(y) / kScale});
        return 0;
    });
    return points.dump();
}

// Runs the page probe and answers its result.
nlohmann::json run_probe(const bench::Credentials& credentials) {
    testing::ChildProcess::Options options;
    options.environment = {
        "QUILLFEN_PARTNER_ID=" + credentials.partner_id,
        "QUILLFEN_PASSWORD=" + credentials.password,
        "VIEWER_BENCH_MARKER_POINTS=" + marker_points(),
        "VIEWER_BENCH_WARM_UP_MS=" + std::to_string(std::chrono::milliseconds(kWarmUp).count()),
        "VIEWER_BENCH_WINDOW_MS=" + std::to_string(std::chrono::milliseconds(kWindow).count()),
    };
    options.merge_stdout = true;
    testing::ChildProcess probe(NODE_EXECUTABLE, {VIEWER_PAGE_PROBE}, options);
    std::string output;
    const auto deadline = Clock::now() + kProbeTimeout;
    while (Clock::now() < deadline && !probe.output_ended()) {
        const auto line = probe.read_line(1s);
        if (!line) continue;
        if (line->starts_with("result ")) return nlohmann::json::parse(line->substr(7));
        output += *line + "\n";
    }
    throw std::runtime_error("the page probe gave no result; its output:\n" + output);
}

struct Figures {
    double fps = 0;
    std::vector<double> decode_draw_ms;
    std::vector<double> arrival_draw_ms;
    std::vector<double> change_ms;
    int unmatched = 0;
};

Figures evaluate(const nlohmann::json& run, const bench::MovingScene& scene) {
    Figures figures;
    const auto& draws = run.at("draws");
    figures.fps = static_cast<double>(draws.size()) / run.at("seconds").get<double>();
    // The page's clock onto this process's steady clock (both monotonic, one offset apart).
    const double page_offset_ms = run.at("clockOffsetMs").get<double>();
    std::optional<std::uint32_t> previous_marker;
    for (const auto& draw : draws) {
        figures.decode_draw_ms.push_back(draw.at("decodeAndDrawMs").get<double>());
        figures.arrival_draw_ms.push_back(draw.at("arrivalToDrawMs").get<double>());
        const auto drawn_at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(draw.at("drawnAtMs").get<double>() - page_offset_ms)));
        std::size_t bit = 0;
        const auto& brightness = draw.at("brightness");
        const std::uint32_t marker = bench::MovingScene::read_marker(
            bench::kSceneWidth, bench::kSceneHeight, [&](int, int) { return brightness.at(bit++).get<double>(); });
        // A frame that shows the same step as the one before changed nothing on the screen; only
        // the first draw of a step times a change.
        if (marker == previous_marker) continue;
        previous_marker = marker;
        const auto shown = scene.shown_at(marker, drawn_at);
        // A change older than half a marker cycle means the marker was read wrongly (it then
        // matches the same marker a cycle earlier): counted apart, not timed.
        if (!shown || drawn_at - *shown > kMarkerCycle / 2) {
            ++figures.unmatched;
            continue;
        }
        figures.change_ms.push_back(std::chrono::duration<double, std::milli>(drawn_at - *shown).count());
    }
    return figures;
}

bool report(const nlohmann::json& run, const Figures& f) {
    std::printf("viewer_bench: %d x %d Xvfb, screen changing every %lld ms, headless chromium at \"%s\", "
                "%lld s after %lld s warm-up\n",
                bench::kSceneWidth, bench::kSceneHeight, static_cast<long long>(bench::kSceneStep.count()), run.at("preset").get<std::string>().c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count()));
    const double decode_median = bench::median(f.decode_draw_ms);
    const double change_median = bench::median(f.change_ms);
    std::printf("frames drawn per second      %7.1f   (target >= %.0f)\n", f.fps, kTargetFps);
    std::printf("decode-and-draw ms  median   %7.2f   (target < %.0f)   p95 %.2f\n", decode_median, kTargetDecodeDrawMs,
                bench::percentile(f.decode_draw_ms, 0.95));
    std::printf("change-to-draw ms   median   %7.1f   (target < %.0f)   p95 %.1f\n", change_median, kTargetChangeMs,
                bench::percentile(f.change_ms, 0.95));
    std::printf("arrival-to-draw ms  median   %7.1f   p95 %.1f (includes the wait for the animation frame)\n",
                bench::median(f.arrival_draw_ms), bench::percentile(f.arrival_draw_ms, 0.95));
    std::printf("frames dropped by the page %d, decode errors %d, draws without a matching change %d\n",
                run.at("framesDropped").get<int>(), run.at("decodeErrors").get<int>(), f.unmatched);
    bool ok = true;
    if (run.at("preset") != "balanced") {
        std::printf("  the page did not stream at \"balanced\"\n");
        ok = false;
    }
    if (f.fps < kTargetFps) {
        std::printf("  target missed: %.1f fps drawn (>= %.0f)\n", f.fps, kTargetFps);
        ok = false;
    }
    if (f.decode_draw_ms.empty() || decode_median >= kTargetDecodeDrawMs) {
        std::printf("  target missed: decode-and-draw median %.2f ms (< %.0f)\n", decode_median, kTargetDecodeDrawMs);
        ok = false;
    }
    if (f.change_ms.empty() || change_median >= kTargetChangeMs) {
        std::printf("  target missed: change-to-draw median %.1f ms (< %.0f)\n", change_median, kTargetChangeMs);
        ok = false;
    }
    return ok;
}

}  // namespace

int main() {
    try {
        testing::XvfbDisplay display({.width = bench::kSceneWidth, .height = bench::kSceneHeight});
        bench::MovingScene scene(display.name(), bench::kSceneWidth, bench::kSceneHeight);
        std::atomic<bool> stop{false};
        std::thread painter([&] {
            auto next = Clock::now();
            while (!stop) {
                scene.step();
                next += bench::kSceneStep;
                std::this_thread::sleep_until(next);
            }
        });
        struct StopPainter {
            std::atomic<bool>& stop;
            std::thread& painter;
            ~StopPainter() { stop = true; painter.join(); }
        } stop_painter{stop, painter};

        bench::QuillfenProgram quillfen(QUILLFEN_PROGRAM, display.name());
        const nlohmann::json run = run_probe(quillfen.read_credentials());
        return report(run, evaluate(run, scene)) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "viewer_bench: %s\n", e.what());
        return 2;
    }
}
