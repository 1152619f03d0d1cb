#include "stream_bench/scenarios.hpp"

#include "common/moving_scene.hpp"
#include "common/proc_stats.hpp"
#include "stream_bench/moving_region.hpp"
#include "stream_bench/paced_loop.hpp"
#include "stream_bench/pointer_indicator.hpp"
#include "stream_bench/terminal_window.hpp"

#include "support/root_window_painter.hpp"
#include "support/x_server_view.hpp"

#include <array>
#include <thread>

namespace quillfen::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<std::string_view, 6> kNames = {"idle", "glyph", "typing", "scrolling", "region", "whole"};

constexpr std::uint32_t kDesktop = 0x336699;

constexpr int kGlyphRepetitions = 30;
constexpr auto kGlyphWait = 2s;        // a glyph not seen by then counts as not seen
// Between glyphs: longer than the host waits before it sends a part at rest again exactly, so
// nothing but the next glyph changes the picture after it is typed.
constexpr auto kGlyphPause = 600ms;
constexpr auto kTypingPeriod = 100ms;  // 10 keys a second
constexpr auto kScrollPeriod = 20ms;   // 50 lines a second
constexpr auto kRegionPeriod = std::chrono::microseconds(16'667);  // 60 Hz
constexpr auto kScenePeriod = std::chrono::microseconds(33'333);   // 30 Hz
constexpr auto kPointerWait = 10s;      // a move not seen by then counts as not seen
constexpr auto kPointerPause = 200ms;   // after a move was seen, before the next
// Round trips timed once the first picture has arrived and before the screen changes: the link's
// own delay, as a check of the emulator.
constexpr int kPings = 5;
constexpr auto kPingWait = 2s;
constexpr auto kFirstPicture = 500ms;
constexpr auto kRestWatch = 3s;         // how long the picture is watched for coming to rest
constexpr auto kRestLook = 50ms;

// The changing part of the region scenario: 640 x 360, away from every edge.
constexpr int kRegionLeft = 1120;
constexpr int kRegionTop = 620;
constexpr int kRegionWidth = 640;
constexpr int kRegionHeight = 360;

// A difference of a channel that no JPEG re-encoding of the same content makes.
constexpr int kVisibleDifference = 64;

constexpr std::string_view kTypedText = "the quick brown fox jumps over the lazy dog ";

Bytes key_packet(MessageType type, char c) {
    // Browsers' keyCode: upper-case letters, digits and the space as their ASCII codes.
    const int key_code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    const Json data = {{"key", std::string(1, c)}, {"keyCode", key_code}};
    return serialize_packet(type, data);
}

std::vector<Bytes> key_press(char c) { return {key_packet(MessageType::KEY_DOWN, c), key_packet(MessageType::KEY_UP, c)}; }

std::vector<Bytes> pointer_move(const Stage& stage, int x, int y) {
    const Json data = {{"x", (x + 0.5) / stage.screen_width}, {"y", (y + 0.5) / stage.screen_height}};
    return {serialize_packet(MessageType::MOUSE_MOVE, data)};
}

int channel_difference(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift : {0, 8, 16}) largest = std::max(largest, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return largest;
}

// Anything on the picture changed visibly since the input was sent: on a screen at rest, the
// input's effect.
class PictureChanges final : public InputEffect {
public:
    void note_before(const ViewerPicture& picture) override { before_ = picture.pixels(); }
    bool shown_in(const ViewerPicture& picture) const override {
        const auto& now = picture.pixels();
        if (now.size() != before_.size()) return false;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] != before_[i] && channel_difference(now[i], before_[i]) > kVisibleDifference) return true;
        }
        return false;
    }

private:
    std::vector<std::uint32_t> before_;
};

// The pointer indicator shows white (or black), read from the middle of its block.
class IndicatorShows final : public InputEffect {
public:
    explicit IndicatorShows(bool white) : white_(white) {}
    void note_before(const ViewerPicture&) override {}
    bool shown_in(const ViewerPicture& picture) const override {
        constexpr int kInset = 5;
        if (picture.width() < PointerIndicator::kLeft + PointerIndicator::kWidth ||
            picture.height() < PointerIndicator::kTop + PointerIndicator::kHeight) {
            return false;
        }
        std::uint64_t sum = 0;
        std::uint64_t count = 0;
        for (int y = PointerIndicator::kTop + kInset; y < PointerIndicator::kTop + PointerIndicator::kHeight - kInset; ++y) {
            for (int x = PointerIndicator::kLeft + kInset; x < PointerIndicator::kLeft + PointerIndicator::kWidth - kInset; ++x) {
                const std::uint32_t p = picture.at(x, y);
                sum += (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF);
                count += 3;
            }
        }
        const bool bright = sum > 128 * count;
        return bright == white_;
    }

private:
    bool white_;
};

double cpu_seconds(pid_t pid) {
    const auto times = process_cpu_times(pid);
    return times ? times->user_seconds + times->system_seconds : 0;
}

// What the scenario shows on the screen, kept for the run.
struct ScreenActivity {
    std::unique_ptr<TerminalWindow> terminal;
    std::unique_ptr<MovingRegion> region;
    std::unique_ptr<MovingScene> scene;
    std::unique_ptr<PointerIndicator> indicator;
    VariedLines lines;
    std::size_t typed = 0;
};

void set_up_screen(Scenario scenario, const Stage& stage, ScreenActivity& activity) {
    {
        testing::RootWindowPainter desktop(stage.display_name);
        desktop.fill(0, 0, stage.screen_width, stage.screen_height, kDesktop);
        desktop.sync();
    }
    switch (scenario) {
        case Scenario::idle:
        case Scenario::glyph:
        case Scenario::typing:
        case Scenario::scrolling:
            activity.terminal = std::make_unique<TerminalWindow>(stage.display_name);
            break;
        case Scenario::region:
            activity.region = std::make_unique<MovingRegion>(stage.display_name, kRegionLeft, kRegionTop, kRegionWidth, kRegionHeight);
            break;
        case Scenario::whole_screen:
            activity.scene = std::make_unique<MovingScene>(stage.display_name, stage.screen_width, stage.screen_height);
            // Drawn in the scene's window, which covers the whole screen.
            activity.indicator =
                std::make_unique<PointerIndicator>(stage.display_name, stage.screen_width, activity.scene->window());
            break;
    }
}

// The changes the scenario keeps making, or nullptr for a screen at rest.
std::unique_ptr<PacedLoop> start_changes(Scenario scenario, ScreenActivity& activity, MeasuringViewer& viewer) {
    switch (scenario) {
        case Scenario::typing:
            return std::make_unique<PacedLoop>(kTypingPeriod, [&activity, &viewer] {
                viewer.send(key_press(kTypedText[activity.typed++ % kTypedText.size()]));
            });
        case Scenario::scrolling:
            return std::make_unique<PacedLoop>(kScrollPeriod, [&activity] { activity.terminal->write(activity.lines.next()); });
        case Scenario::region: return std::make_unique<PacedLoop>(kRegionPeriod, [&activity] { activity.region->step(); });
        case Scenario::whole_screen: return std::make_unique<PacedLoop>(kScenePeriod, [&activity] { activity.scene->step(); });
        default: return nullptr;
    }
}

void time_glyphs(MeasuringViewer& viewer, RunFigures& figures) {
    for (int i = 0; i < kGlyphRepetitions; ++i) {
        auto seen = viewer.send_and_watch(key_press('x'), std::make_shared<PictureChanges>());
        ++figures.inputs_sent;
        if (seen.wait_for(kGlyphWait) == std::future_status::ready) figures.input_to_visible_ms.push_back(seen.get());
        std::this_thread::sleep_for(kGlyphPause);
    }
}

// Moves the pointer from one half of the screen to the other, one move at a time, until the
// window has passed.
void time_pointer_moves(const Stage& stage, const PointerIndicator& indicator, MeasuringViewer& viewer,
                        RunFigures& figures) {
    const auto end = Clock::now() + stage.window;
    const int y = stage.screen_height * 2 / 3;
    for (int move = 0; Clock::now() < end; ++move) {
        const int x = move % 2 ? stage.screen_width / 4 : stage.screen_width * 3 / 4;
        auto seen = viewer.send_and_watch(pointer_move(stage, x, y), std::make_shared<IndicatorShows>(indicator.white_at(x)));
        ++figures.inputs_sent;
        if (seen.wait_for(kPointerWait) == std::future_status::ready) figures.input_to_visible_ms.push_back(seen.get());
        // A pause that varies, so the moves do not keep one phase against the host's capture.
        std::this_thread::sleep_for(kPointerPause + std::chrono::milliseconds(move * 37 % 100));
    }
}

void watch_rest(const Stage& stage, MeasuringViewer& viewer, RunFigures& figures) {
    testing::XServerView screen(stage.display_name);
    const auto rest_from = Clock::now();
    while (Clock::now() - rest_from < kRestWatch) {
        const auto pixels = std::make_shared<const std::vector<std::uint32_t>>(screen.screen_pixels());
        figures.rest_difference = viewer.compare(pixels, stage.screen_width);
        if (figures.rest_difference.exact()) {
            figures.exact_after_ms = std::chrono::duration<double, std::milli>(Clock::now() - rest_from).count();
            return;
        }
        std::this_thread::sleep_for(kRestLook);
    }
}

}  // namespace

std::string_view name_of(Scenario scenario) { return kNames[static_cast<std::size_t>(scenario)]; }

std::optional<Scenario> scenario_named(std::string_view name) {
    for (Scenario scenario : kScenarios) {
        if (name_of(scenario) == name) return scenario;
    }
    return std::nullopt;
}

RunFigures run_scenario(Scenario scenario, const LinkShape& link, const Stage& stage) {
    RunFigures figures;
    figures.scenario = scenario;
    figures.link = link;
    ScreenActivity activity;
    set_up_screen(scenario, stage, activity);
    LinkEmulator emulator(stage.relay_port, link);
    MeasuringViewer viewer(emulator.port(), stage.credentials, stage.mode);
    // The terminal takes the keyboard while the pointer is over it; the scene's indicator starts black.
    if (activity.terminal) viewer.send(pointer_move(stage, TerminalWindow::kLeft + TerminalWindow::kInsideX, TerminalWindow::kTop + TerminalWindow::kInsideY));
    if (activity.indicator) viewer.send(pointer_move(stage, stage.screen_width / 4, stage.screen_height * 2 / 3));

    std::this_thread::sleep_for(kFirstPicture);
    for (int i = 0; i < kPings; ++i) {
        if (const auto ms = viewer.ping(kPingWait)) figures.ping_ms.push_back(*ms);
    }

    auto changes = start_changes(scenario, activity, viewer);
    std::this_thread::sleep_for(stage.warm_up);
    const double cpu_before = cpu_seconds(stage.host_pid);
    viewer.begin_window();
    if (scenario == Scenario::glyph) {
        time_glyphs(viewer, figures);
    } else if (scenario == Scenario::whole_screen) {
        time_pointer_moves(stage, *activity.indicator, viewer, figures);
    } else {
        std::this_thread::sleep_for(stage.window);
    }
    figures.stream = viewer.end_window();
    figures.host_cpu_share = (cpu_seconds(stage.host_pid) - cpu_before) / figures.stream.seconds;
    if (changes) changes->stop();
    viewer.begin_window();
    watch_rest(stage, viewer, figures);
    figures.rest_stream = viewer.end_window();
    figures.viewer_failure = viewer.failure();
    return figures;
}

}  // namespace quillfen::bench
