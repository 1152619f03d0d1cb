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
constexpr std::size_t kFramesQueued = 2;
constexpr std::size_t kSetupConcurrency = 50;
constexpr double kTargetCpuPercent = 25;
constexpr std::chrono::seconds kSetupAllowance{90};

struct Received {
    bool recording = false;
    std::uint64_t bytes = 0;  // while recording
};

asio::awaitable<void> send_frames(PeerPtr host, SharedMessage frame, Clock::duration offset) {
    co_await every(host, offset, kFramePeriod, [&]() -> asio::awaitable<void> {
        co_await host->drain_to(kFramesQueued - 1);
        host->send(frame);
    });
}

asio::awaitable<void> count_received(PeerPtr viewer, Received* received) {
    for (;;) {
        const auto message = co_await viewer->receive();
        if (received->recording) received->bytes += message.size();
    }
}

}  // namespace

Verdict run_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    Received received;
    double window_seconds = 0;
    std::optional<double> relay_cpu;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            const auto pairs = co_await open_pairs(io, relay.address, 'c', kPairs, kSetupConcurrency);
            const auto frame = screen_frame_packet(kFrameBytes);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                spawn_loop(io, count_received(pairs[i].viewer, &received));
                spawn_loop(io, send_frames(pairs[i].host, frame, kFramePeriod * i / kPairs));
            }
            co_await sleep_for(settings.warm_up);
            received.recording = true;
            const auto relay_before = sample_cpu(relay.pid);
            const auto start = Clock::now();
            co_await sleep_for(settings.window);
            received.recording = false;
            window_seconds = seconds_between(start, Clock::now());
            relay_cpu = cpu_percent(relay_before, sample_cpu(relay.pid));
            for (const auto& pair : pairs) {
                pair.host->close();
                pair.viewer->close();
            }
        },
        settings.warm_up + settings.window + kSetupAllowance);

    const double kbit_per_pair = static_cast<double>(received.bytes) * 8 / 1000 / window_seconds / kPairs;
    print_figure("delivered per pair", fixed(kbit_per_pair, 0) + " kbit/s (180 kbit/s sent)");
    if (!relay_cpu) {
        print_figure("relay CPU", "n/a (no relay process; give --relay-pid)", "< 25% of one core",
                     Verdict::not_measured);
        return Verdict::not_measured;
    }
    const Verdict verdict = *relay_cpu < kTargetCpuPercent ? Verdict::pass : Verdict::miss;
    print_figure("relay CPU", fixed(*relay_cpu, 1) + "% of one core", "< 25% of one core", verdict);
    return verdict;
}

}  // namespace quillfen::bench
