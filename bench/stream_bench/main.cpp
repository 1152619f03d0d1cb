// The screen stream as a viewer receives it: the real quillfen (this build) on a private
// 1920 x 1080 Xvfb, viewed by a measuring viewer in this process that pairs through quillfen's
// own relay across an emulated network link. Scenarios: a terminal at rest (idle); one echoed
// glyph at a time (glyph); typing 10 keys a second (typing); 50 lines a second of varied text
// scrolling (scrolling); a 640 x 360 part of the screen changing at 60 Hz (region); the whole
// screen changing at 30 Hz while the pointer moves and a block of the screen follows it (whole).
// Links: unshaped loopback, 50 Mbit/s + 20 ms and 10 Mbit/s + 40 ms each way.
//
// Each figure is printed beside its target, with the x11vnc anchor in brackets and the number of
// samples it rests on; exits 1 when a target is missed. Run a Release build inside its own
// network namespace: it binds the program's fixed ports 7890 and 8765.
#include "stream_bench/report.hpp"
#include "stream_bench/scenarios.hpp"

#include "common/quillfen_program.hpp"
#include "support/xvfb_display.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace quillfen;
using namespace quillfen::bench;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr std::uint16_t kRelayPort = 8765;
// Long enough for the host to have seen the last viewer go before the next one pairs.
constexpr auto kBetweenRuns = 1s;

const LinkShape kUnshaped{"unshaped", 0, 0ms};
const LinkShape kFastLink{"50mbit", 50, 20ms};
const LinkShape kSlowLink{"10mbit", 10, 40ms};
const LinkShape* const kLinks[] = {&kUnshaped, &kFastLink, &kSlowLink};

struct PlannedRun {
    Scenario scenario;
    const LinkShape* link;
};

// Where each target lies: the whole screen over every link, the rest on loopback.
const PlannedRun kDefaultRuns[] = {
    {Scenario::idle, &kUnshaped},         {Scenario::glyph, &kUnshaped},        {Scenario::typing, &kUnshaped},
    {Scenario::scrolling, &kUnshaped},    {Scenario::region, &kUnshaped},       {Scenario::whole_screen, &kUnshaped},
    {Scenario::whole_screen, &kFastLink}, {Scenario::whole_screen, &kSlowLink},
};

struct Options {
    std::set<Scenario> scenarios;
    std::set<std::string> links;
    MeasuringViewer::Mode mode = MeasuringViewer::Mode::regions;
    std::chrono::milliseconds warm_up{3000};
    std::chrono::milliseconds window{15000};
};

void print_usage() {
    std::printf(
        "usage: stream_bench [--scenario NAME[,NAME...]] [--link NAME[,NAME...]] [--frames]\n"
        "                    [--window SECONDS] [--warm-up SECONDS]\n"
        "  --scenario   idle, glyph, typing, scrolling, region, whole (default: each where its targets lie)\n"
        "  --link       unshaped, 50mbit (+ 20 ms each way), 10mbit (+ 40 ms each way)\n"
        "  --frames     view as a viewer that never asks for region updates: SCREEN_FRAMEs only\n"
        "  --window     seconds measured per run (default 15); --warm-up before it (default 3)\n"
        "Runs inside its own network namespace, e.g. unshare --net sh -c 'ip link set lo up; stream_bench'\n");
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> names;
    std::stringstream stream(list);
    for (std::string name; std::getline(stream, name, ',');) names.push_back(name);
    return names;
}

std::chrono::milliseconds seconds_option(const std::string& text) {
    const double seconds = std::stod(text);
    if (!(seconds > 0 && seconds <= 600)) throw std::invalid_argument("seconds out of range: " + text);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--scenario" && has_value) {
            for (const auto& name : split(argv[++i])) {
                const auto scenario = scenario_named(name);
                if (!scenario) throw std::invalid_argument("no scenario " + name);
                options.scenarios.insert(*scenario);
            }
        } else if (arg == "--link" && has_value) {
            for (const auto& name : split(argv[++i])) {
                if (std::none_of(std::begin(kLinks), std::end(kLinks), [&](const LinkShape* l) { return l->name == name; })) {
                    throw std::invalid_argument("no link " + name);
                }
                options.links.insert(name);
            }
        } else if (arg == "--frames") {
            options.mode = MeasuringViewer::Mode::frames;
        } else if (arg == "--window" && has_value) {
            options.window = seconds_option(argv[++i]);
        } else if (arg == "--warm-up" && has_value) {
            options.warm_up = seconds_option(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Every named scenario over every named link when both are named; else the default runs that
// the options leave in, or when they leave none, every run the options allow.
std::vector<PlannedRun> plan(const Options& options) {
    auto wanted = [&](Scenario s, const LinkShape* l) {
        return (options.scenarios.empty() || options.scenarios.contains(s)) && (options.links.empty() || options.links.contains(l->name));
    };
    std::vector<PlannedRun> runs;
    if (options.scenarios.empty() || options.links.empty()) {
        for (const PlannedRun& run : kDefaultRuns) {
            if (wanted(run.scenario, run.link)) runs.push_back(run);
        }
        if (!runs.empty()) return runs;
    }
    for (Scenario scenario : kScenarios) {
        for (const LinkShape* link : kLinks) {
            if (wanted(scenario, link)) runs.push_back({scenario, link});
        }
    }
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        print_usage();
        return 0;
    }
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stream_bench: %s\n", e.what());
    }
    if (!options) {
        print_usage();
        return 2;
    }
    try {
        testing::XvfbDisplay display({.width = kScreenWidth, .height = kScreenHeight});
        QuillfenProgram quillfen(QUILLFEN_PROGRAM, display.name(), QuillfenProgram::Window::none);
        Stage stage;
        stage.display_name = display.name();
        stage.screen_width = kScreenWidth;
        stage.screen_height = kScreenHeight;
        stage.relay_port = kRelayPort;
        stage.host_pid = quillfen.pid();
        stage.credentials = quillfen.read_credentials();
        stage.mode = options->mode;
        stage.warm_up = options->warm_up;
        stage.window = options->window;

        std::printf("stream_bench: %s viewer, %d x %d Xvfb, %.0f s windows after %.0f s warm-up; KB = 1000 bytes\n",
                    stage.mode == MeasuringViewer::Mode::regions ? "region" : "frames-only", kScreenWidth, kScreenHeight,
                    std::chrono::duration<double>(stage.window).count(), std::chrono::duration<double>(stage.warm_up).count());
        std::vector<std::string> missed;
        for (const PlannedRun& run : plan(*options)) {
            const RunFigures figures = run_scenario(run.scenario, *run.link, stage);
            for (const auto& miss : report(figures)) {
                missed.push_back(std::string(name_of(run.scenario)) + " over " + run.link->name + ": " + miss);
            }
            std::this_thread::sleep_for(kBetweenRuns);
        }
        std::printf("\n%zu targets missed\n", missed.size());
        for (const auto& miss : missed) std::printf("  %s\n", miss.c_str());
        return missed.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stream_bench: %s\n", e.what());
        return 2;
    }
}
