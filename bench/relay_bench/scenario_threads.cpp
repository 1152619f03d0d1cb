// The relay on one thread against the relay on two, in one run: what a second core buys.
#include "lean_streaming.hpp"
#include "scenarios.hpp"
#include "support/relay_process.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace quillfen::bench {

namespace {

using quillfen::testing::RelayProcess;

constexpr std::size_t kStreamingPairs = 8;
constexpr double kTargetSpeedUp = 1.7;
constexpr std::size_t kPacedPairs = 2000;
// Two threads may cost up to 10% more CPU per message than one.
constexpr double kTargetCpuRatio = 1.10;

// Runs `measure` against a fresh relay of `relay`'s program on `threads` threads.
template <class Measure>
auto on_fresh_relay(const RelayUnderTest& relay, std::size_t threads, Measure measure) {
    // Checked first, since a relay known by address alone can't be restarted with another thread
    // count.
    if (relay.program.empty()) throw std::runtime_error("needs a relay program to start (not --url)");
    // Stays in scope until measure has returned, so measure must be done with the relay by then
    // and hand back plain figures.
    RelayProcess process(relay.program, {"--threads", std::to_string(threads)});
    // The cluster fields stay empty, so hosts and viewers connect to this one process and its CPU
    // alone counts as the relay's.
    return measure(RelayUnderTest{{"127.0.0.1", process.port()}, process.pid(), relay.program});
}

}  // namespace

// Streams the same number of pairs through a one-thread relay and then a two-thread one, each a
// new process, and judges the ratio of the bytes carried per second.
Verdict run_threads_throughput_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    double carried[2] = {};
    for (const std::size_t threads : {1, 2}) {
        const StreamingFigures figures = on_fresh_relay(relay, threads, [&](const RelayUnderTest& fresh) {
            return stream_frames_lean(fresh, kStreamingPairs, settings);
        });
        // Slot 0 holds the one-thread figure and slot 1 the two-thread one.
        carried[threads - 1] = figures.megabytes_per_second;
        const std::string label = "relay on " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        print_figure(label, fixed(figures.megabytes_per_second, 1) + " MB/s, relay CPU " + describe(figures.window.cpu.relay));
        print_conditions(figures.window.cpu);
    }
    // From 1200 MB/s to 2160 MB/s is 1.80x and passes; to 1920 MB/s is 1.60x and misses.
    const double speed_up = carried[1] / carried[0];
    const Verdict verdict = speed_up >= kTargetSpeedUp ? Verdict::pass : Verdict::miss;
    print_figure("2 threads / 1 thread, bytes carried", fixed(speed_up, 2) + "x", ">= 1.70x", verdict);
    return verdict;
}

// Compares the CPU cost of a message, not the rate: the load is paced by timers.
Verdict run_threads_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    // Filled in microseconds per message: 30% of a core over 5 s is 1.5 s of CPU, which over
    // 300,000 messages is 5 us each.
    std::optional<double> per_message[2];
    for (const std::size_t threads : {1, 2}) {
        const PacedFigures figures = on_fresh_relay(relay, threads, [&](const RelayUnderTest& fresh) {
            return pace_frames_through(fresh, kPacedPairs, settings);
        });
        const auto& cpu = figures.window.cpu.relay;
        const std::string label = "relay on " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        // Both slots are needed for the ratio, so a pass without a figure ends the scenario here
        // and the dereferences below always find a value.
        if (!cpu || figures.messages <= 0) throw std::runtime_error("no relay CPU or no messages measured");
        // Microseconds of relay CPU for each message a host sent.
        per_message[threads - 1] = cpu->total() / 100 * figures.window.seconds / figures.messages * 1e6;
        print_figure(label, fixed(*per_message[threads - 1], 2) + " us CPU per message, " + describe(cpu));
        print_figure("  messages forwarded per second", fixed(figures.messages / figures.window.seconds, 0));
        print_conditions(figures.window.cpu);
        // The forwarder's load does not depend on the relay's thread count, so it is measured
        // once, beside the first pass.
        if (threads == 1) print_bare_forwarder_beside(kPacedPairs, cpu, settings);
    }
    // From 5.0 us to 5.4 us is 1.08x and passes; to 5.6 us is 1.12x and misses.
    const double ratio = *per_message[1] / *per_message[0];
    const Verdict verdict = ratio <= kTargetCpuRatio ? Verdict::pass : Verdict::miss;
    print_figure("2 threads / 1 thread, CPU per message", fixed(ratio, 2) + "x", "<= 1.10x", verdict);
    return verdict;
}

}  // namespace quillfen::bench
