// Cost of the end-to-end encryption on the host's side:
//   - median and 95th percentile milliseconds of a whole handshake, both sides in this process
//     (the host with two passwords, so two CPace runs, and the viewer trying both): the part of
//     the exchange that is computation rather than round trips;
//   - MiB/s sealing and opening 256 KiB packets, and what sealing a stream of such packets at 30
//     per second costs of one core.
// Targets: a handshake under 50 ms; sealing that stream at most 5% of a core.
// Exits 1 when a target is missed. Run a Release build.
#include "common/sample_stats.hpp"
#include "core/e2e/password_handshake.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

namespace {

using namespace quillfen;
using namespace quillfen::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kHandshakes = 200;
constexpr std::size_t kPacketBytes = 256 * 1024;
constexpr int kPackets = 800;
constexpr double kFramesPerSecond = 30;
constexpr double kHandshakeMsTarget = 50;
constexpr double kSealCoreShareTarget = 0.05;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<double> handshake_ms() {
    const std::string_view passwords[] = {"246810", "correct horse battery"};
    std::vector<double> times;
    for (int i = 0; i < kHandshakes; ++i) {
        const auto start = Clock::now();
        HostHandshake host("123456789", passwords, HostRandom::fresh());
        ViewerHandshake viewer("123456789", "correct horse battery", ViewerRandom::fresh());
        auto viewer_result = viewer.finish(host.answer(viewer.share(host.hello()).value()).value());
        if (!viewer_result || !host.confirm(viewer_result->confirm)) throw std::runtime_error("the handshake failed");
        times.push_back(ms_since(start));
    }
    return times;
}

int run() {
    const std::vector<double> times = handshake_ms();
    const double median_ms = bench::median(times);
    std::printf("handshake: median %.2f ms, p95 %.2f ms (%d runs)\n", median_ms, bench::percentile(times, 0.95), kHandshakes);

    const Bytes key(CHANNEL_KEY_BYTES, 0x33);
    const Bytes packet(kPacketBytes, 0x5a);
    // Each sealed packet is dropped as a sender drops it once written, so the figure is the
    // cipher's and not that of touching fresh memory.
    PacketSealer timed_sealer(key);
    auto start = Clock::now();
    std::size_t sealed_bytes = 0;
    for (int i = 0; i < kPackets; ++i) sealed_bytes += timed_sealer.seal(packet).size();
    const double seal_ms = ms_since(start);
    PacketSealer sealer(key);
    std::vector<Bytes> sealed;
    for (int i = 0; i < kPackets; ++i) sealed.push_back(sealer.seal(packet));
    PacketOpener opener(key);
    start = Clock::now();
    for (const Bytes& s : sealed) {
        if (!opener.open(s)) throw std::runtime_error("a packet did not open");
    }
    const double open_ms = ms_since(start);
    if (sealed_bytes != kPackets * (kPacketBytes + SEAL_TAG_BYTES)) throw std::runtime_error("short packets");
    const double mib = static_cast<double>(kPacketBytes) * kPackets / (1024.0 * 1024.0);
    const double seal_mib_s = mib / (seal_ms / 1000);
    const double core_share = kFramesPerSecond * (seal_ms / kPackets) / 1000;
    std::printf("seal 256 KiB packets: %.0f MiB/s (%.3f ms each); open: %.0f MiB/s\n", seal_mib_s, seal_ms / kPackets,
                mib / (open_ms / 1000));
    std::printf("sealing %.0f such packets a second: %.2f%% of a core\n", kFramesPerSecond, core_share * 100);

    const bool met = median_ms < kHandshakeMsTarget && core_share <= kSealCoreShareTarget;
    std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e_bench: %s\n", e.what());
        return 2;
    }
}
