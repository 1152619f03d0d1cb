// The viewer page end to end: the real quillfen (this build) on a private 1920 x 1080 Xvfb, viewed
// by headless chromium through the program's own relay at "balanced". Four scenarios, each on a
// fresh display and program, the screen drawn by X requests in a window of the benchmark's own
// (no real terminal runs; the terminals are drawn as one would draw them):
//   - whole screen: session_bench's moving scene, a new photo-like picture every 15 ms, viewed
//     with region updates, and again by a page that does not ask for them (whole frames);
//   - typing: one glyph and the cursor block moving on, every 100 ms (a 16 x 16 change);
//   - scrolling: a 120 x 60 terminal whose varied text scrolls by 50 lines a second;
//   - the page alone: its screen view fed 30 photo-like 1632 x 918 JPEGs a second, as whole
//     frames and as region updates stretched over 1920 x 1080, with no host beside it: what the
//     page itself costs, apart from the two cores it shares with the host end to end.
// Measured in the page, over a window after a warm-up:
//   - pictures drawn per second (frames or updates);
//   - decode-and-draw milliseconds (the images' decode plus their draw on the canvas, without
//     the wait for the animation frame), median and p95;
//   - change-to-draw: from the moment a change of the screen was asked of the X server to the
//     draw of the first picture that shows it. Each scene writes its step's number into the
//     picture (marker blocks, the cursor's cell, the newest line's number), the page reads it
//     back from the canvas after each draw, and this process knows when each step was asked
//     for. The page's clock is put on this machine's monotonic clock by the quickest of a few
//     round trips (error under 1 ms).
// Each figure is printed with the number of samples it rests on.
// Targets: whole screen with region updates >= 28 drawn per second, decode-and-draw median
// < 10 ms, change-to-draw median < 60 ms; typing: decode-and-draw median <= 2 ms. Exits 1 when
// one is missed. Run a Release build; it binds the program's fixed ports.
#include "bench_scene.hpp"
#include "terminal_scenes.hpp"
#include "whole_screen_scene.hpp"

#include "common/proc_stats.hpp"
#include "common/quillfen_program.hpp"
#include "common/sample_stats.hpp"

#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace quillfen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = bench::kSceneWidth;
constexpr int kScreenHeight = bench::kSceneHeight;
constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;
constexpr auto kProbeTimeout = 90s;

constexpr double kTargetFps = 28;
constexpr double kTargetDecodeDrawMs = 10;
constexpr double kTargetChangeMs = 60;
constexpr double kTargetTypingDecodeDrawMs = 2;

// Steps the scene at its interval on a thread of its own, until destroyed.
class ScenePainter {
public:
    explicit ScenePainter(bench::BenchScene& scene)
        : thread_([this, &scene] {
              auto next = Clock::now();
              while (!stop_) {
                  scene.step();
                  next += scene.step_interval();
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~ScenePainter() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// CPU seconds used during the probe's measuring window: by the host program, and by the whole
// machine (every process, this benchmark's and others'), which tells how busy the machine was.
struct WindowCpu {
    std::optional<bench::CpuTimes> host_start, host_end;
    std::optional<double> machine_start, machine_end;

    double host_seconds() const {
        if (!host_start || !host_end) return 0;
        return host_end->user_seconds + host_end->system_seconds - host_start->user_seconds - host_start->system_seconds;
    }
    double machine_seconds() const { return machine_start && machine_end ? *machine_end - *machine_start : 0; }
};

// Runs a node script (`script`, with `environment`) to its "result " line and answers the JSON
// on it; every other line goes to `on_line`, which answers whether it knew the line (the ones it
// did not are shown when no result comes).
nlohmann::json run_node(const char* script, std::vector<std::string> environment,
                        const std::function<bool(const std::string&)>& on_line) {
    testing::ChildProcess::Options options;
    options.environment = std::move(environment);
    options.environment.push_back("VIEWER_BENCH_WARM_UP_MS=" + std::to_string(std::chrono::milliseconds(kWarmUp).count()));
    options.environment.push_back("VIEWER_BENCH_WINDOW_MS=" + std::to_string(std::chrono::milliseconds(kWindow).count()));
    options.merge_stdout = true;
    testing::ChildProcess node(NODE_EXECUTABLE, {script}, options);
    std::string output;
    const auto deadline = Clock::now() + kProbeTimeout;
    while (Clock::now() < deadline && !node.output_ended()) {
        const auto line = node.read_line(1s);
        if (!line) continue;
        if (line->starts_with("result ")) return nlohmann::json::parse(line->substr(7));
        if (!on_line(*line)) output += *line + "\n";
    }
    throw std::runtime_error(std::string(script) + " gave no result; its output:\n" + output);
}

// Runs the page probe and answers its result; notes the CPU used while it measured.
nlohmann::json run_probe(const bench::Credentials& credentials, const bench::BenchScene& scene, bool region_updates, pid_t host,
                         WindowCpu& cpu) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& [x, y] : scene.marker_points()) points.push_back({x, y});
    const std::vector<std::string> environment = {
        "QUILLFEN_PARTNER_ID=" + credentials.partner_id,
        "QUILLFEN_PASSWORD=" + credentials.password,
        "VIEWER_BENCH_MARKER_POINTS=" + points.dump(),
        std::string("VIEWER_BENCH_REGION_UPDATES=") + (region_updates ? "1" : "0"),
    };
    return run_node(VIEWER_PAGE_PROBE, environment, [&](const std::string& line) {
        if (line == "window started") {
            cpu.host_start = bench::process_cpu_times(host);
            cpu.machine_start = bench::machine_busy_seconds();
            return true;
        }
        if (line == "window ended") {
            cpu.host_end = bench::process_cpu_times(host);
            cpu.machine_end = bench::machine_busy_seconds();
            return true;
        }
        return false;
    });
}

struct Figures {
    std::string preset;
    double drawn_per_second = 0;
    int updates = 0;  // draws that were region updates, the rest whole frames
    std::vector<double> decode_draw_ms;
    std::vector<double> arrival_draw_ms;
    std::vector<double> change_ms;
    int repeated = 0;   // draws that showed the step the draw before showed
    int unreadable = 0;  // draws whose picture showed no marker
    int unmatched = 0;
    int dropped = 0;
    int decode_errors = 0;
    std::string last_decode_error;
    double host_cpu_percent = 0;     // of one core; below 0 when not measured
    double machine_cpu_percent = 0;  // of all cores; below 0 when not measured
};

Figures evaluate(const nlohmann::json& run, const bench::BenchScene& scene) {
    Figures figures;
    figures.preset = run.at("preset").get<std::string>();
    figures.dropped = run.at("framesDropped").get<int>();
    figures.decode_errors = run.at("decodeErrors").get<int>();
    figures.last_decode_error = run.value("lastDecodeError", "");
    const auto& draws = run.at("draws");
    figures.drawn_per_second = static_cast<double>(draws.size()) / run.at("seconds").get<double>();
    // The page's clock onto this process's steady clock (both monotonic, one offset apart).
    const double page_offset_ms = run.at("clockOffsetMs").get<double>();
    const auto half_cycle = scene.step_interval() * scene.marker_cycle() / 2;
    std::optional<std::uint32_t> previous_marker;
    for (const auto& draw : draws) {
        if (draw.at("update").get<bool>()) ++figures.updates;
        figures.decode_draw_ms.push_back(draw.at("decodeAndDrawMs").get<double>());
        figures.arrival_draw_ms.push_back(draw.at("arrivalToDrawMs").get<double>());
        const auto drawn_at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(draw.at("drawnAtMs").get<double>() - page_offset_ms)));
        const auto marker = scene.read_marker(draw.at("brightness").get<std::vector<double>>());
        if (!marker) {
            ++figures.unreadable;
            continue;
        }
        // A picture showing the same step as the one before changed nothing that is timed
        // (a region update of another part, or a lossless copy of a part at rest); only the
        // first draw of a step times a change.
        if (marker == previous_marker) {
            ++figures.repeated;
            continue;
        }
        previous_marker = marker;
        const auto shown = scene.shown_at(*marker, drawn_at);
        // A change older than half a marker cycle means the marker was read wrongly (it then
        // matches the same marker a cycle earlier): counted apart, not timed.
        if (!shown || drawn_at - *shown > half_cycle) {
            ++figures.unmatched;
            continue;
        }
        figures.change_ms.push_back(std::chrono::duration<double, std::milli>(drawn_at - *shown).count());
    }
    return figures;
}

struct Scenario {
    const char* name;
    std::function<std::unique_ptr<bench::BenchScene>(const std::string& display)> make_scene;
    bool region_updates;
    const char* replay = nullptr;  // the page alone, fed "frames" or "updates"; no scene then
};

// The page alone (screen_view_replay.mjs): pictures drawn per second and decode-and-draw.
Figures run_replay(const char* what) {
    const auto run = run_node(SCREEN_VIEW_REPLAY, {std::string("VIEWER_BENCH_REPLAY=") + what},
                              [](const std::string&) { return false; });
    Figures figures;
    figures.preset = "balanced";
    figures.drawn_per_second = run.at("drawn").get<double>() / run.at("seconds").get<double>();
    figures.decode_draw_ms = run.at("decodeAndDrawMs").get<std::vector<double>>();
    if (std::string(what) == "updates") figures.updates = run.at("drawn").get<int>();
    figures.host_cpu_percent = figures.machine_cpu_percent = -1;  // no host, and not measured
    return figures;
}

Figures run_scenario(const Scenario& scenario) {
    if (scenario.replay) return run_replay(scenario.replay);
    testing::XvfbDisplay display({.width = kScreenWidth, .height = kScreenHeight});
    const auto scene = scenario.make_scene(display.name());
    // Without its own window, which would cover part of the scene and take CPU from the page.
    bench::QuillfenProgram quillfen(QUILLFEN_PROGRAM, display.name(), bench::QuillfenProgram::Window::none);
    const ScenePainter painter(*scene);
    WindowCpu cpu;
    const nlohmann::json run = run_probe(quillfen.read_credentials(), *scene, scenario.region_updates, quillfen.pid(), cpu);
    Figures figures = evaluate(run, *scene);
    const double seconds = run.at("seconds").get<double>();
    figures.host_cpu_percent = 100 * cpu.host_seconds() / seconds;
    figures.machine_cpu_percent = 100 * cpu.machine_seconds() / seconds / std::max(1u, std::thread::hardware_concurrency());
    return figures;
}

constexpr const char* kRowFormat = "%-30s %6s %5s  %7s %7s %5s  %7s %7s %5s  %6s  %4s %4s %4s %4s %4s  %5s %5s\n";

void print(const char* name, const Figures& f) {
    const auto number = [](double value, const char* format) {
        if (value < 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    const auto count = [](std::size_t n) { return std::to_string(n); };
    std::printf(kRowFormat, name, number(f.drawn_per_second, "%.1f").c_str(), count(f.updates).c_str(),
                number(bench::median(f.decode_draw_ms), "%.2f").c_str(), number(bench::percentile(f.decode_draw_ms, 0.95), "%.2f").c_str(),
                count(f.decode_draw_ms.size()).c_str(), number(bench::median(f.change_ms), "%.1f").c_str(),
                number(bench::percentile(f.change_ms, 0.95), "%.1f").c_str(), count(f.change_ms.size()).c_str(),
                number(bench::median(f.arrival_draw_ms), "%.1f").c_str(), count(f.repeated).c_str(), count(f.unreadable).c_str(),
                count(f.unmatched).c_str(), count(f.dropped).c_str(), count(f.decode_errors).c_str(),
                number(f.host_cpu_percent, "%.0f").c_str(), number(f.machine_cpu_percent, "%.0f").c_str());
    if (f.decode_errors) std::printf("%30s the last decode error: %s\n", "", f.last_decode_error.c_str());
}

// Checks one target; prints and answers false when it is missed.
bool check(bool met, const char* what, double value, double target) {
    if (!met) std::printf("  target missed: %s %.2f (target %.2f)\n", what, value, target);
    return met;
}

}  // namespace

// Arguments: parts of the names of the scenarios to run (all when none is given); the targets
// are checked for the scenarios that ran.
int main(int argc, char** argv) {
    const std::vector<Scenario> scenarios = {
        {"whole screen, region updates", [](const std::string& d) { return std::make_unique<bench::WholeScreenScene>(d, kScreenWidth, kScreenHeight); }, true},
        {"whole screen, whole frames", [](const std::string& d) { return std::make_unique<bench::WholeScreenScene>(d, kScreenWidth, kScreenHeight); }, false},
        {"typing, region updates", [](const std::string& d) { return std::make_unique<bench::TypingScene>(d, kScreenWidth, kScreenHeight); }, true},
        {"scrolling, region updates", [](const std::string& d) { return std::make_unique<bench::ScrollingScene>(d, kScreenWidth, kScreenHeight); }, true},
        {"page alone, whole frames", nullptr, false, "frames"},
        {"page alone, region updates", nullptr, true, "updates"},
    };
    try {
        std::printf("viewer_bench: %d x %d Xvfb, headless chromium at \"balanced\", %lld s after %lld s warm-up each; "
                    "(n): the samples a figure rests on\n",
                    kScreenWidth, kScreenHeight, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count()));
        std::printf(kRowFormat, "scenario", "draw/s", "upd", "dec+drw", "p95", "n", "change", "p95", "n", "arrive", "rep",
                    "unr", "unm", "drp", "err", "host%", "all%");
        std::map<std::string, Figures> results;
        for (const auto& scenario : scenarios) {
            const std::string name = scenario.name;
            const bool chosen = argc < 2 || std::any_of(argv + 1, argv + argc, [&](const char* part) { return name.find(part) != std::string::npos; });
            if (!chosen) continue;
            results[name] = run_scenario(scenario);
            print(scenario.name, results[name]);
        }
        std::printf("draw/s: pictures drawn a second, upd of them region updates; dec+drw: decode-and-draw ms, median, "
                    "p95 and samples; change: change-to-draw ms, the same; arrive: arrival-to-draw median ms (with the "
                    "wait for the animation frame); draws that showed the step of the draw before (rep), no "
                    "readable step (unr), a step of no matching change (unm); frames dropped by the page (drp); "
                    "decode errors (err); CPU while measuring: the host program's in %% of one core (host%%), "
                    "the whole machine's, other programs' included, in %% of all cores (all%%)\n");

        bool ok = true;
        for (const auto& [name, f] : results) {
            if (f.preset != "balanced") {
                std::printf("  %s: the page did not stream at \"balanced\"\n", name.c_str());
                ok = false;
            }
        }
        if (const auto whole = results.find(scenarios[0].name); whole != results.end()) {
            const Figures& f = whole->second;
            const double decode = bench::median(f.decode_draw_ms);
            const double change = bench::median(f.change_ms);
            ok &= check(f.drawn_per_second >= kTargetFps, "whole screen: drawn per second", f.drawn_per_second, kTargetFps);
            ok &= check(!f.decode_draw_ms.empty() && decode < kTargetDecodeDrawMs, "whole screen: decode-and-draw median ms", decode,
                        kTargetDecodeDrawMs);
            ok &= check(!f.change_ms.empty() && change < kTargetChangeMs, "whole screen: change-to-draw median ms", change,
                        kTargetChangeMs);
        }
        if (const auto typing = results.find(scenarios[2].name); typing != results.end()) {
            const Figures& f = typing->second;
            const double decode = bench::median(f.decode_draw_ms);
            ok &= check(!f.decode_draw_ms.empty() && decode <= kTargetTypingDecodeDrawMs, "typing: decode-and-draw median ms",
                        decode, kTargetTypingDecodeDrawMs);
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "viewer_bench: %s\n", e.what());
        return 2;
    }
}
