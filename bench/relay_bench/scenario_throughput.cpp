/*
 * Measures how many megabytes a second get from hosts through a relay to viewers when the hosts
 * send as fast as their queues drain. stream_frames_through runs one sending and one receiving
 * loop per pair and divides the bytes that arrived inside the window by its length. The throughput
 * scenario does this with a single pair and compares the rate with its target.
 */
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
constexpr double kTargetMegabytesPerSecond = 1000;
constexpr std::chrono::seconds kSetupAllowance{60};

struct Received {
    bool recording = false;
    std::uint64_t bytes = 0;    // while recording
    std::uint64_t misfits = 0;  // messages of another size than the frames sent
};

// Paced by the queue and not by a timer: each send is followed by a wait until at most
// kFramesQueued frames are left.
asio::awaitable<void> stream_frames(PeerPtr host, SharedMessage frame) {
    while (host->is_open()) {
        host->send(frame);
        co_await host->drain_to(kFramesQueued);
    }
}

asio::awaitable<void> count_received(PeerPtr viewer, Received* received) {
    for (;;) {
        const auto message = co_await viewer->receive();
        if (received->recording) received->bytes += message.size();
        // Counted outside the window too, since a message of another size at any point makes the
        // run fail below.
        if (message.size() != kFrameBytes) ++received->misfits;
    }
}

}  // namespace

StreamingFigures stream_frames_through(const RelayUnderTest& relay, std::size_t pair_count, const BenchSettings& settings) {
    Received received;
    Window window;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            // The final 1 is the setup concurrency, so pairs are opened one at a time.
            const auto pairs = co_await open_pairs(io, relay.address, relay.address, 'a', pair_count, 1);
            // Built once and shared by the hosts, so building frames takes no time from the
            // window.
            const auto frame = screen_frame_packet(kFrameBytes);
            for (const BenchPair& pair : pairs) {
                // The viewers add to one Received, so bytes is the total over the pairs.
                spawn_loop(io, count_received(pair.viewer, &received));
                spawn_loop(io, stream_frames(pair.host, frame));
            }
            window = co_await measure_window(relay, settings, received.recording);
            close_pairs(pairs);
        },
        settings.warm_up + settings.window + kSetupAllowance);

    if (received.misfits > 0) throw std::runtime_error("the viewer received messages that were not the frames sent");
    // Example: 6,000,000,000 bytes in 5 s are 1200 MB/s, with a megabyte of 1e6 bytes.
    return {static_cast<double>(received.bytes) / 1e6 / window.seconds, window};
}

Verdict run_throughput_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    const StreamingFigures figures = stream_frames_through(relay, 1, settings);
    const Verdict verdict = figures.megabytes_per_second >= kTargetMegabytesPerSecond ? Verdict::pass : Verdict::miss;
    print_figure("throughput, host -> relay -> viewer", fixed(figures.megabytes_per_second, 1) + " MB/s",
                 ">= 1000 MB/s", verdict);
    print_figure("relay CPU", describe(figures.window.cpu.relay));
    print_conditions(figures.window.cpu);
    return verdict;
}

}  // namespace quillfen::bench
