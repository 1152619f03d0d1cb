/*
 * Measures what a relay's CPU use is under a fixed, paced load of frames sent from hosts to
 * viewers. pace_frames_through opens the pairs, gives each a receiving loop and a staggered
 * sending loop, and returns the counted traffic with the window's readings. The loops share one
 * Traffic, and measure_window flips its recording flag so that bytes count inside the window
 * alone. The CPU scenario turns those figures into a verdict, then puts the same load through a
 * bare forwarder for comparison.
 */
#include "bare_forwarder.hpp"
#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "scenarios.hpp"

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kPairs = 1000;
constexpr std::size_t kSetupConcurrency = 50;
constexpr double kTargetCpuPercent = 15;
// Added to the warm-up and the window to form run_scenario's limit: with the default 2 s and 5 s
// the scenario may take 97 s.
constexpr std::chrono::seconds kSetupAllowance{90};

struct Traffic {
    bool recording = false;
    std::uint64_t sent_bytes = 0;  // while recording, as for all below
    std::uint64_t received_bytes = 0;
};

// Has no exit of its own: closing the connection makes receive() throw, and spawn_loop discards
// that exception.
asio::awaitable<void> count_received(PeerPtr viewer, Traffic* traffic) {
    for (;;) {
        const auto message = co_await viewer->receive();
        if (traffic->recording) traffic->received_bytes += message.size();
    }
}

}  // namespace

PacedFigures pace_frames_through(const RelayUnderTest& relay, std::size_t pair_count, const BenchSettings& settings) {
    // Declared outside run_scenario, because the loops hold references to it until their
    // io_context is gone.
    Traffic traffic;
    Window window;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            const auto pairs = co_await open_pairs(io, relay.address, relay.viewer_address.value_or(relay.address), 'c',
                                                   pair_count, kSetupConcurrency);
            const auto frame = screen_frame_packet(PACED_FRAME_BYTES);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                spawn_loop(io, count_received(pairs[i].viewer, &traffic));
                const auto count_sent = [&traffic, bytes = frame->size()] {
                    if (traffic.recording) traffic.sent_bytes += bytes;
                };
                // Pair i starts i / pair_count of a period late, so pair 250 of 1000 starts a
                // quarter period in. Multiplying before dividing keeps the offset from being
                // truncated to zero.
                spawn_loop(io, send_frames_every(pairs[i].host, frame, PACED_FRAME_PERIOD * i / pair_count,
                                                 PACED_FRAME_PERIOD, count_sent));
            }
            window = co_await measure_window(relay, settings, traffic.recording);
            close_pairs(pairs);
        },
        settings.warm_up + settings.window + kSetupAllowance);

    // Each sent frame added exactly this size, so the quotient is the number of messages sent.
    const auto frame_bytes = static_cast<double>(screen_frame_packet(PACED_FRAME_BYTES)->size());
    return {static_cast<double>(traffic.sent_bytes) / frame_bytes, static_cast<double>(traffic.received_bytes), window};
}

Verdict run_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    const PacedFigures figures = pace_frames_through(relay, kPairs, settings);
    const Window& window = figures.window;
    const auto kbit_per_pair = [&](double bytes) {
        // Example: 625,000,000 bytes in 5 s over 1000 pairs come to 1000 kbit/s for each pair.
        return fixed(bytes * 8 / 1000 / window.seconds / kPairs, 0) + " kbit/s";
    };
    print_figure("sent per pair", kbit_per_pair(figures.messages * PACED_FRAME_BYTES));
    print_figure("delivered per pair", kbit_per_pair(figures.received_bytes));
    Verdict verdict = Verdict::not_measured;
    const auto& relay_cpu = window.cpu.relay;
    // Without a reading of the relay's process the verdict stays not_measured; exactly 15% still
    // passes.
    if (relay_cpu) verdict = relay_cpu->total() <= kTargetCpuPercent ? Verdict::pass : Verdict::miss;
    print_figure("relay CPU", relay_cpu ? describe(relay_cpu) : "n/a (no relay process; give --relay-pid)",
                 "<= 15% of one core", verdict);
    print_conditions(window.cpu);

    // The second test keeps the division from running on zero messages.
    if (window.relay_wakeups && figures.messages > 0) {
        print_figure("relay wake-ups per message", fixed(static_cast<double>(*window.relay_wakeups) / figures.messages, 2));
    }
    print_bare_forwarder_beside(kPairs, relay_cpu, settings);
    return verdict;
}

void print_bare_forwarder_beside(std::size_t pair_count, const std::optional<CpuUse>& relay_cpu,
                                 const BenchSettings& settings) {
    // The same traffic through the least any relay does for it, so the relay's figure can be
    // read against what this machine's kernel alone charges.
    const auto floor = measure_bare_forwarder({pair_count, PACED_FRAME_BYTES, PACED_FRAME_PERIOD}, settings);
    print_figure("bare forwarder, same traffic", describe(floor.cpu));
    print_figure("  (epoll, one recv and one send a message)", fixed(floor.messages_per_second, 0) + " messages/s, " +
                                                                 fixed(floor.wakeups_per_message, 2) +
                                                                 " wake-ups per message");
    // A relay at 12% beside a forwarder at 8% prints 1.50x; without the relay's CPU there is
    // nothing to divide.
    if (relay_cpu) print_figure("relay / bare forwarder", fixed(relay_cpu->total() / floor.cpu.total(), 2) + "x");
}

}  // namespace quillfen::bench
