/*
 * Measures how long a PING takes from a viewer through the relay to its host and back as a PONG,
 * while the hosts also stream frames. Each run opens fresh pairs with four loops apiece: the host
 * answers pings and sends frames, the viewer sends pings and times the replies. The loops share
 * one Measurements, which they fill while measure_window keeps recording set. A PING carries the
 * bench's own clock reading and the PONG brings it back, so a round trip is a difference on one
 * clock. The verdict rests on the median of the runs' p99 values.
 */
#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "scenarios.hpp"
#include "common/sample_stats.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quillfen::bench {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kPairs = 100;
constexpr std::size_t kFrameBytes = 32 * 1024;
// Integer division makes this 33,333 us, a hair under a thirtieth of a second; the ping period
// comes out at exactly 50,000 us.
constexpr auto kFramePeriod = std::chrono::microseconds(1'000'000 / 30);
constexpr auto kPingPeriod = std::chrono::microseconds(1'000'000 / 20);
constexpr std::size_t kSetupConcurrency = 20;
constexpr double kTargetP99Milliseconds = 5;
// One run's p99 swings with whatever else the machine does for a moment; the target holds
// for the median of several.
constexpr int kRuns = 5;
constexpr std::chrono::seconds kSetupAllowance{60};

struct Measurements {
    bool recording = false;
    std::vector<double> rtt_ms;
    std::uint64_t pings_sent = 0;  // while recording
    std::uint64_t frames_received = 0;  // while recording
};

// The tick captures the parameters by reference, which holds because they live in this coroutine's
// frame until every() has returned.
asio::awaitable<void> send_pings(PeerPtr viewer, Clock::duration offset, Measurements* measurements) {
    co_await every(viewer, offset, kPingPeriod, [&]() -> asio::awaitable<void> {
        viewer->send(ping_packet(bench_clock_us()));
        if (measurements->recording) ++measurements->pings_sent;
        co_return;
    });
}

asio::awaitable<void> answer_pings(PeerPtr host) {
    for (;;) {
        const auto header = parse_packet_header(co_await host->receive());
        if (header && header->type == wire_string(MessageType::PING)) {
            // Echoes the sender's timestamp untouched, which time_pongs reads back as client_ts. A
            // PING without one is answered with null.
            host->send(pong_packet(member_or(header->data, "timestamp", nullptr)));
        }
    }
}

asio::awaitable<void> time_pongs(PeerPtr viewer, Measurements* measurements) {
    for (;;) {
        const auto header = parse_packet_header(co_await viewer->receive());
        // A message whose header does not parse is skipped, and the loop goes on.
        if (!header) continue;
        if (header->type == wire_string(MessageType::SCREEN_FRAME)) {
            if (measurements->recording) ++measurements->frames_received;
        } else if (header->type == wire_string(MessageType::PONG) && measurements->recording) {
            // Sent at 2,000,000 us and back at 2,003,500 us gives 3.5 ms. What counts is the
            // PONG's arrival inside the window, so a PING sent just before it is timed too, and
            // one answered after it is not.
            const auto sent_us = header->data.at("client_ts").get<std::int64_t>();
            measurements->rtt_ms.push_back(static_cast<double>(bench_clock_us() - sent_us) / 1000.0);
        }
    }
}

struct RunFigures {
    double p50 = 0;
    double p99 = 0;
};

// Sets up, measures and tears down one run. The Measurements sit outside run_scenario so that the
// loops' pointers stay valid for as long as their io_context exists.
RunFigures run_once(const RelayUnderTest& relay, const BenchSettings& settings, int run) {
    Measurements measurements;
    Window window;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            const auto pairs = co_await open_pairs(io, relay.address, relay.address, 'b', kPairs, kSetupConcurrency);
            const auto frame = screen_frame_packet(kFrameBytes);
            // Spread each kind of timer evenly over its period so the pairs don't fire together.
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                spawn_loop(io, answer_pings(pairs[i].host));
                spawn_loop(io, time_pongs(pairs[i].viewer, &measurements));
                // Pair 25 of 100 sends its first frame 8,333 us in and its first PING 12,500 us
                // in.
                spawn_loop(io, send_frames_every(pairs[i].host, frame, kFramePeriod * i / kPairs, kFramePeriod));
                spawn_loop(io, send_pings(pairs[i].viewer, kPingPeriod * i / kPairs, &measurements));
            }
            window = co_await measure_window(relay, settings, measurements.recording);
            close_pairs(pairs);
        },
        settings.warm_up + settings.window + kSetupAllowance);

    auto& rtt = measurements.rtt_ms;
    // An empty sample has no percentiles, and rtt.back() below would be undefined on it.
    if (rtt.empty()) throw std::runtime_error("no PONG came back during the window");
    // Sorting is what makes rtt.back() the maximum printed below.
    std::sort(rtt.begin(), rtt.end());
    const RunFigures figures{percentile(rtt, 0.50), percentile(rtt, 0.99)};
    print_figure("run " + std::to_string(run) + ": PING round trip",
                 "p50 " + fixed(figures.p50, 2) + " ms, p99 " + fixed(figures.p99, 2) + " ms, max " +
                     fixed(rtt.back(), 2) + " ms");
    // The two counts may differ slightly, since PINGs in flight at either edge of the window fall
    // into just one of them. The frames expected are 30 * 100 = 3000 a second.
    print_figure("  PONGs timed / PINGs sent, frames/s",
                 std::to_string(rtt.size()) + " / " + std::to_string(measurements.pings_sent) + ", " +
                     fixed(static_cast<double>(measurements.frames_received) / window.seconds, 0) + " of " +
                     std::to_string(30 * kPairs));
    print_figure("  relay CPU", describe(window.cpu.relay));
    return figures;
}

}  // namespace

Verdict run_latency_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    std::vector<double> p50s;
    std::vector<double> p99s;
    // A run that throws ends the whole scenario, so the medians below rest on all five runs.
    for (int run = 1; run <= kRuns; ++run) {
        const RunFigures figures = run_once(relay, settings, run);
        p50s.push_back(figures.p50);
        p99s.push_back(figures.p99);
    }
    // With p99s of 3, 4, 4, 6 and 9 ms the median is 4 ms, a pass although two runs were over the
    // target. The comparison is strict: exactly 5 ms is a miss.
    const double p99 = median(p99s);
    const Verdict verdict = p99 < kTargetP99Milliseconds ? Verdict::pass : Verdict::miss;
    print_figure("PING round trip p50, median of runs", fixed(median(p50s), 2) + " ms");
    print_figure("PING round trip p99, median of runs", fixed(p99, 2) + " ms", "< 5 ms", verdict);
    return verdict;
}

}  // namespace quillfen::bench
