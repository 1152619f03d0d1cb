/*
 * Measures how much resident memory a relay uses once ten thousand hosts have registered and stay
 * connected. Its RSS is read before the first host connects and again after the last has
 * registered, so the growth can be divided by the number of hosts. The verdict needs the total to
 * be under its target and, when both readings exist, the growth per host to be within its own.
 */
#include "bench_pairs.hpp"
#include "common/proc_stats.hpp"
#include "scenarios.hpp"

#include <vector>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kHosts = 10'000;
// Registrations in progress at once: fast, yet within the relay's listen backlog.
constexpr std::size_t kSetupConcurrency = 200;
constexpr double kTargetMegabytes = 150;
// In KiB of 1024 bytes, while the total is in MB of 1e6: 12 KiB for each of 10,000 hosts is about
// 122.9 MB.
constexpr double kTargetKibPerHost = 12;
constexpr std::chrono::seconds kSetupAllowance{120};

std::string megabytes(std::optional<std::uint64_t> bytes) {
    return bytes ? fixed(static_cast<double>(*bytes) / 1e6, 1) + " MB" : "n/a";
}

}  // namespace

Verdict run_memory_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    std::optional<std::uint64_t> rss_before;
    std::optional<std::uint64_t> rss_after;
    double setup_seconds = 0;

    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            if (relay.pid) rss_before = process_rss_bytes(*relay.pid);
            // Sized up front so that each concurrent registration writes to its own slot. The
            // vector also keeps the hosts alive until the second reading.
            std::vector<PeerPtr> hosts(kHosts);
            const auto start = Clock::now();
            co_await for_each_bounded(kHosts, kSetupConcurrency, [&](std::size_t index) -> asio::awaitable<void> {
                hosts[index] = co_await open_host(io, relay.address, bench_partner_id('d', index));
            });
            setup_seconds = seconds_between(start, Clock::now());
            // Must come before the hosts are closed, or the reading would not be of a relay
            // holding them.
            if (relay.pid) rss_after = process_rss_bytes(*relay.pid);
            for (const auto& host : hosts) host->close();
        },
        settings.warm_up + kSetupAllowance);

    print_figure("relay RSS before the hosts connect", megabytes(rss_before));
    print_figure("registering 10,000 hosts took", fixed(setup_seconds, 2) + " s");
    if (!rss_after) {
        print_figure("relay RSS with 10,000 hosts", "n/a (no relay process; give --relay-pid)", "< 150 MB",
                     Verdict::not_measured);
        return Verdict::not_measured;
    }
    Verdict verdict = static_cast<double>(*rss_after) / 1e6 < kTargetMegabytes ? Verdict::pass : Verdict::miss;
    print_figure("relay RSS with 10,000 hosts", megabytes(rss_after), "< 150 MB", verdict);
    if (rss_before) {
        // Converted before subtracting, so a shrinking RSS gives a negative figure and not a
        // wrapped one. Growth of 102,400,000 bytes is 10 KiB per host.
        const double per_host = (static_cast<double>(*rss_after) - static_cast<double>(*rss_before)) / 1024.0 / kHosts;
        const Verdict per_host_verdict = per_host <= kTargetKibPerHost ? Verdict::pass : Verdict::miss;
        print_figure("relay RSS per registered host", fixed(per_host, 1) + " KiB", "<= 12 KiB", per_host_verdict);
        // A miss here overrides a pass on the total, but a pass here leaves a missed total
        // standing.
        if (per_host_verdict == Verdict::miss) verdict = Verdict::miss;
    }
    return verdict;
}

}  // namespace quillfen::bench
