#pragma once

#include "common/link_emulator.hpp"
#include "common/quillfen_program.hpp"
#include "stream_bench/measuring_viewer.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::bench {

enum class Scenario { idle, glyph, typing, scrolling, region, whole_screen };

inline constexpr Scenario kScenarios[] = {Scenario::idle,      Scenario::glyph,  Scenario::typing,
                                          Scenario::scrolling, Scenario::region, Scenario::whole_screen};

std::string_view name_of(Scenario scenario);
std::optional<Scenario> scenario_named(std::string_view name);

// What every scenario runs against.
struct Stage {
    std::string display_name;
    int screen_width = 0;
    int screen_height = 0;
    std::uint16_t relay_port = 0;
    pid_t host_pid = 0;
    Credentials credentials;
    MeasuringViewer::Mode mode = MeasuringViewer::Mode::regions;
    std::chrono::milliseconds warm_up{3000};
    std::chrono::milliseconds window{15000};
};

// The figures of one scenario over one link.
struct RunFigures {
    Scenario scenario{};
    LinkShape link;
    std::vector<double> ping_ms;  // PING to PONG through the link, before the screen changes
    StreamWindow stream;
    double host_cpu_share = 0;  // of one core, over the window
    std::vector<double> input_to_visible_ms;
    int inputs_sent = 0;  // that were timed
    // After the scenario's screen came to rest: how long until the viewer's picture equalled
    // the screen, and how far it was from it at the last look.
    std::optional<double> exact_after_ms;
    PictureDifference rest_difference;
    StreamWindow rest_stream;  // what arrived while the picture was watched coming to rest
    std::string viewer_failure;
};

// Sets up the scenario's screen, pairs a fresh viewer through `link`, lets the screen change for
// the warm-up and the window, measures, then stops the changes and watches the viewer's picture
// come to rest. Bounded in time; throws when the viewer cannot pair.
RunFigures run_scenario(Scenario scenario, const LinkShape& link, const Stage& stage);

}  // namespace quillfen::bench
