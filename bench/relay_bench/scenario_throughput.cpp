#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "scenarios.hpp"

#include <stdexcept>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kFrameBytes = 256 * 1024;
// Frames queued at the host beyond the one being written: the socket never runs dry.
constexpr std::size_t kFramesQueued = 4;
constexpr double kTargetMegabytesPerSecond = 800;
constexpr std::chrono::seconds kSetupAllowance{60};

struct Received {
    std::uint64_t bytes = 0;
    std::uint64_t misfits = 0;  // messages of another size than the frames sent
};

asio::awaitable<void> stream_frames(PeerPtr host, SharedMessage frame) {
    while (host->is_open()) {
        host->send(frame);
        co_await host->drain_to(kFramesQueued);
    }
}

asio::awaitable<void> count_received(PeerPtr viewer, Received* received) {
    for (;;) {
        const auto message = co_await viewer->receive();
        received->bytes += message.size();
        if (message.size() != kFrameBytes) ++received->misfits;
    }
}

}  // namespace

Verdict run_throughput_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    Received received;
    double megabytes_per_second = 0;
    WindowCpu cpu;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            const auto pairs = co_await open_pairs(io, relay.address, 'a', 1, 1);
            const BenchPair pair = pairs.front();
            spawn_loop(io, count_received(pair.viewer, &received));
            spawn_loop(io, stream_frames(pair.host, screen_frame_packet(kFrameBytes)));

            co_await sleep_for(settings.warm_up);
            const std::uint64_t bytes_before = received.bytes;
            const auto before = take_cpu_snapshot(relay.pid);
            co_await sleep_for(settings.window);
            const std::uint64_t bytes = received.bytes - bytes_before;
            const auto after = take_cpu_snapshot(relay.pid);

            megabytes_per_second = static_cast<double>(bytes) / 1e6 / seconds_between(before.at, after.at);
            cpu = cpu_between(before, after);
            pair.host->close();
            pair.viewer->close();
        },
        settings.warm_up + settings.window + kSetupAllowance);

    if (received.misfits > 0) throw std::runtime_error("the viewer received messages that were not the frames sent");
    const Verdict verdict = megabytes_per_second >= kTargetMegabytesPerSecond ? Verdict::pass : Verdict::miss;
    print_figure("throughput, host -> relay -> viewer", fixed(megabytes_per_second, 1) + " MB/s", ">= 800 MB/s",
                 verdict);
    print_figure("relay CPU", describe(cpu.relay));
    print_conditions(cpu);
    return verdict;
}

}  // namespace quillfen::bench
