#include "bare_forwarder.hpp"
#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "scenarios.hpp"

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kPairs = 1000;
// 10 frames of 2,250 bytes a second: 180 kbit/s, a remote-desktop relay connection's average.
constexpr std::size_t kFrameBytes = 2250;
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
constexpr std::size_t kSetupConcurrency = 50;
constexpr double kTargetCpuPercent = 15;
constexpr std::chrono::seconds kSetupAllowance{90};

struct Traffic {
    bool recording = false;
    std::uint64_t sent_bytes = 0;  // while recording, as for all below
    std::uint64_t received_bytes = 0;
};

asio::awaitable<void> count_received(PeerPtr viewer, Traffic* traffic) {
    for (;;) {
        const auto message = co_await viewer->receive();
        if (traffic->recording) traffic->received_bytes += message.size();
    }
}

}  // namespace

Verdict run_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    Traffic traffic;
    Window window;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            const auto pairs = co_await open_pairs(io, relay.address, 'c', kPairs, kSetupConcurrency);
            const auto frame = screen_frame_packet(kFrameBytes);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                spawn_loop(io, count_received(pairs[i].viewer, &traffic));
                const auto count_sent = [&traffic, bytes = frame->size()] {
                    if (traffic.recording) traffic.sent_bytes += bytes;
                };
                spawn_loop(io, send_frames_every(pairs[i].host, frame, kFramePeriod * i / kPairs, kFramePeriod, count_sent));
            }
            window = co_await measure_window(relay, settings, traffic.recording);
            close_pairs(pairs);
        },
        settings.warm_up + settings.window + kSetupAllowance);

    const auto kbit_per_pair = [&](std::uint64_t bytes) {
        return fixed(static_cast<double>(bytes) * 8 / 1000 / window.seconds / kPairs, 0) + " kbit/s";
    };
    print_figure("sent per pair", kbit_per_pair(traffic.sent_bytes));
    print_figure("delivered per pair", kbit_per_pair(traffic.received_bytes));
    Verdict verdict = Verdict::not_measured;
    const auto& relay_cpu = window.cpu.relay;
    if (relay_cpu) verdict = relay_cpu->total() <= kTargetCpuPercent ? Verdict::pass : Verdict::miss;
    print_figure("relay CPU", relay_cpu ? describe(relay_cpu) : "n/a (no relay process; give --relay-pid)",
                 "<= 15% of one core", verdict);
    print_conditions(window.cpu);

    const double messages = static_cast<double>(traffic.sent_bytes) / static_cast<double>(kFrameBytes);
    if (window.relay_wakeups && messages > 0) {
        print_figure("relay wake-ups per message", fixed(static_cast<double>(*window.relay_wakeups) / messages, 2));
    }

    // The same traffic through the least any relay does for it, so the relay's figure can be
    // read against what this machine's kernel alone charges.
    const auto floor = measure_bare_forwarder({kPairs, kFrameBytes, kFramePeriod}, settings);
    print_figure("bare forwarder, same traffic", describe(floor.cpu));
    print_figure("  (epoll, one recv and one send a message)", fixed(floor.messages_per_second, 0) + " messages/s, " +
                                                                 fixed(floor.wakeups_per_message, 2) +
                                                                 " wake-ups per message");
    if (relay_cpu) print_figure("relay / bare forwarder", fixed(relay_cpu->total() / floor.cpu.total(), 2) + "x");
    return verdict;
}

}  // namespace quillfen::bench
