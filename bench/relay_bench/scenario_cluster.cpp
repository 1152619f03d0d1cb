// Relays as nodes of a cluster on a private Redis: what crossing nodes costs, how fast the
// directory takes registrations and what each registered host costs Redis.
#include "bare_forwarder.hpp"
#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "scenarios.hpp"
#include "support/files.hpp"
#include "support/loopback_socket.hpp"
#include "support/redis_command.hpp"
#include "support/redis_server.hpp"
#include "support/relay_process.hpp"
#include "support/self_signed_certificate.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

using quillfen::testing::RedisServer;
using quillfen::testing::RelayProcess;

// Shared by the paced cluster scenario and the bare node link scenario, so both carry the same
// number of pairs.
constexpr std::size_t kPacedPairs = 500;
// The targets here are repeated as text in the print_figure calls, such as "<= 2.20x", so change
// both together.
constexpr double kTargetCrossNodeRatio = 2.2;
constexpr std::size_t kRegistrations = 4000;
constexpr double kTargetRegistrationsPerSecond = 2000;
constexpr std::size_t kKeyedRegistrations = 2000;
constexpr double kTargetRedisBytesPerHost = 300;
// How many connections are set up at a time outside the timed part. The timed registrations use no
// such limit.
constexpr std::size_t kSetupConcurrency = 200;
constexpr std::chrono::seconds kSetupAllowance{180};

// A private Redis and `count` relays, each one loop, as nodes of one cluster; with `node_tls`, their
// links use TLS with one certificate that is also the cluster's authority.
class BenchCluster {
public:
    BenchCluster(const std::string& program, std::size_t count, bool node_tls = false) {
        // With --url, run_one leaves the program empty, and the scenario ends here with a clear
        // message.
        if (program.empty()) throw std::runtime_error("needs a relay program to start (not --url)");
        const auto secret = dir_.path() / "secret";
        // The temporary stream is closed at the end of this statement, so the secret is fully on
        // disk before a relay starts and reads it.
        std::ofstream(secret) << "the benchmark's cluster secret\n";
        std::vector<std::string> tls_options;
        if (node_tls) {
            const auto pem = quillfen::testing::make_self_signed_certificate("127.0.0.1");
            quillfen::testing::write_file(dir_.path() / "node.crt", pem.certificate);
            quillfen::testing::write_file(dir_.path() / "node.key", pem.private_key);
            tls_options = {"--node-tls-cert", (dir_.path() / "node.crt").string(), "--node-tls-key",
                           (dir_.path() / "node.key").string(), "--node-tls-ca", (dir_.path() / "node.crt").string()};
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The port is picked before the relay starts because the node address has to be on its
            // command line. It is separate from the port for clients, which RelayProcess reports
            // once the relay runs.
            const std::string node = "127.0.0.1:" + std::to_string(quillfen::testing::free_loopback_port());
            std::vector<std::string> options = {"--threads", "1", "--cluster", redis_.url(), "--node-address", node,
                                                "--cluster-secret-file", secret.string()};
            // Adds nothing when node_tls is off, as tls_options is then empty.
            options.insert(options.end(), tls_options.begin(), tls_options.end());
            nodes_.push_back(std::make_unique<RelayProcess>(program, std::move(options)));
        }
    }

    RelayAddress address(std::size_t node) const { return {"127.0.0.1", nodes_.at(node)->port()}; }
    pid_t pid(std::size_t node) const { return nodes_.at(node)->pid(); }
    std::size_t size() const { return nodes_.size(); }

    // Redis's own count of the memory it has allocated.
    double redis_bytes() const {
        // The reply is a flat list of names and values in turn, so the loop steps by two and takes
        // the element after the matching name. A failed command and a reply without that name both
        // end in the exception.
        const auto reply = quillfen::testing::redis_command_once(redis_.url(), {"MEMORY", "STATS"});
        for (std::size_t i = 0; reply && i + 1 < reply->elements.size(); i += 2) {
            if (reply->elements[i].text == "total.allocated") return static_cast<double>(reply->elements[i + 1].integer);
        }
        throw std::runtime_error("Redis did not report its memory");
    }

private:
    // Members are destroyed in reverse order, so the relays stop first, then Redis, and the
    // directory with the secret and key files goes last. Keep this order.
    quillfen::testing::TempDir dir_;
    RedisServer redis_;
    std::vector<std::unique_ptr<RelayProcess>> nodes_;
};

// Every node's CPU is the relay's; hosts on node 0, viewers on `viewer_node`.
RelayUnderTest through(const BenchCluster& cluster, std::size_t viewer_node) {
    RelayUnderTest relay;
    relay.address = cluster.address(0);
    relay.viewer_address = cluster.address(viewer_node);
    relay.pid = cluster.pid(0);
    // Starts at 1 because node 0 is already in relay.pid.
    for (std::size_t node = 1; node < cluster.size(); ++node) relay.other_pids.push_back(cluster.pid(node));
    return relay;
}

}  // namespace

// Compares the relay CPU spent per message when host and viewer share a node with the cost when
// each message crosses to a second node. Both cases run two nodes and count the CPU of both, so
// the idle cost of the second node is in each figure. Only the plain cross-node ratio decides the
// verdict, and the TLS ratio is just printed.
Verdict run_cluster_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    struct Layout {
        const char* label;
        std::size_t viewer_node;
        bool node_tls;
    };
    // The order matters: the ratios below take entry 0 as the baseline, 1 as the crossing and 2 as
    // the crossing over TLS.
    const Layout layouts[] = {{"host and viewer on one node", 0, false},
                              {"host and viewer on two nodes", 1, false},
                              {"the same, node links over TLS", 1, true}};
    double per_message[3] = {};
    for (std::size_t i = 0; i < std::size(layouts); ++i) {
        // A fresh cluster each time, so no measurement inherits another's connections.
        const BenchCluster cluster(relay.program, 2, layouts[i].node_tls);
        const RelayUnderTest nodes = through(cluster, layouts[i].viewer_node);
        const PacedFigures figures = pace_frames_through(nodes, kPacedPairs, settings);
        const auto& cpu = figures.window.cpu.relay;
        // Without this check a missing figure or a division by zero would spoil the ratios.
        if (!cpu || figures.messages <= 0) throw std::runtime_error("no relay CPU or no messages measured");
        // Turns a percentage of one CPU into microseconds per message. At 50 percent over 5
        // seconds the relays use 2.5 CPU seconds, which over 25,000 messages is 100 us each.
        per_message[i] = cpu->total() / 100 * figures.window.seconds / figures.messages * 1e6;
        print_figure(layouts[i].label, fixed(per_message[i], 2) + " us CPU per message, both nodes " + describe(cpu));
        // Shows whether delivery kept up with sending, without which a low CPU figure would say
        // little.
        print_figure("  delivered / sent", fixed(figures.received_bytes / (figures.messages * PACED_FRAME_BYTES), 3));
        if (figures.window.relay_rss) {
            print_figure("  both nodes' memory per pair",
                         fixed(static_cast<double>(*figures.window.relay_rss) / 1024 / kPacedPairs, 1) + " KiB");
        }
        print_conditions(figures.window.cpu);
    }
    // With 50 us on one node and 100 us on two, the ratio is 2.0 and the target is met.
    const double ratio = per_message[1] / per_message[0];
    const Verdict verdict = ratio <= kTargetCrossNodeRatio ? Verdict::pass : Verdict::miss;
    print_figure("two nodes / one node, CPU per message", fixed(ratio, 2) + "x", "<= 2.20x", verdict);
    print_figure("  node links over TLS / one node", fixed(per_message[2] / per_message[0], 2) + "x");
    return verdict;
}

// Times a burst of registrations over two nodes, and finds the Redis memory per host from readings
// taken before and after each group of hosts. Each group is awaited to its end before the next
// reading, so no registration is still under way when Redis is asked.
Verdict run_cluster_directory_scenario(const RelayUnderTest& relay, const BenchSettings& settings) {
    BenchCluster cluster(relay.program, 2);
    // Declared outside the coroutine, which fills them by reference, because the figures are
    // worked out after run_scenario returns.
    double redis_bytes[3] = {};  // empty, with the plain hosts, with the keyed hosts too
    double registering_seconds = 0;
    run_scenario(
        [&](asio::io_context& io) -> asio::awaitable<void> {
            redis_bytes[0] = cluster.redis_bytes();
            // Connected first, outside the measurement: a registration is one packet and its answer.
            std::vector<PeerPtr> hosts(kRegistrations);
            co_await for_each_bounded(kRegistrations, kSetupConcurrency, [&](std::size_t i) -> asio::awaitable<void> {
                hosts[i] = std::make_shared<BenchPeer>(io);
                // Hosts alternate between the nodes: even numbers go to node 0 and odd ones to
                // node 1, 2,000 each.
                co_await hosts[i]->connect(cluster.address(i % cluster.size()));
            });
            const auto start = Clock::now();
            // The limit equals the count, so no registration waits for another to finish. The time
            // runs from before the first packet is sent until the last answer has arrived.
            co_await for_each_bounded(kRegistrations, kRegistrations, [&](std::size_t i) -> asio::awaitable<void> {
                hosts[i]->send(register_host_packet(bench_partner_id('h', i), "4321"));
                for (;;) {
                    const auto header = parse_packet_header(co_await hosts[i]->receive());
                    // Anything other than the acknowledgement is skipped, including a packet whose
                    // header cannot be parsed.
                    if (!header || header->type != wire_string(MessageType::REGISTER_HOST_ACK)) continue;
                    // An answer without a success field counts as a refusal, and the exception
                    // ends the scenario.
                    if (!header->data.value("success", false)) throw std::runtime_error("registration refused");
                    break;
                }
            });
            registering_seconds = seconds_between(start, Clock::now());
            redis_bytes[1] = cluster.redis_bytes();

            // The plain hosts stay connected during this phase, so the growth up to the next
            // reading comes from the hosts with keys.
            std::vector<PeerPtr> keyed(kKeyedRegistrations);
            co_await for_each_bounded(kKeyedRegistrations, kSetupConcurrency, [&](std::size_t i) -> asio::awaitable<void> {
                // The seed repeats one byte from 1 to 251. Host 250 gets 251 and host 251 starts
                // again at 1, so the 2,000 hosts share 251 different keys while each has its own
                // ID.
                const HostKey key(KeyBytes(HOST_KEY_SEED_BYTES, static_cast<std::uint8_t>(i % 251 + 1)));
                keyed[i] = co_await open_keyed_host(io, cluster.address(i % cluster.size()), bench_partner_id('i', i), key);
            });
            redis_bytes[2] = cluster.redis_bytes();
            // Closed only after the last reading, so that every host is still registered when
            // Redis is measured.
            for (const auto& host : hosts) host->close();
            for (const auto& host : keyed) host->close();
        },
        settings.warm_up + kSetupAllowance);

    // 4,000 registrations in 1.6 seconds give 2,500 per second, which meets the target.
    const double per_second = kRegistrations / registering_seconds;
    const Verdict rate_verdict = per_second >= kTargetRegistrationsPerSecond ? Verdict::pass : Verdict::miss;
    print_figure("registrations through the directory", fixed(per_second, 0) + " per second (" +
                                                            std::to_string(kRegistrations) + " over 2 nodes)",
                 ">= 2,000/s", rate_verdict);
    // Subtracting the earlier reading removes what Redis already held. Growth of 1,000,000 bytes
    // over 4,000 hosts is 250 bytes each, within the target.
    const double plain_per_host = (redis_bytes[1] - redis_bytes[0]) / kRegistrations;
    const double keyed_per_host = (redis_bytes[2] - redis_bytes[1]) / kKeyedRegistrations;
    const Verdict plain_verdict = plain_per_host <= kTargetRedisBytesPerHost ? Verdict::pass : Verdict::miss;
    const Verdict keyed_verdict = keyed_per_host <= kTargetRedisBytesPerHost ? Verdict::pass : Verdict::miss;
    print_figure("Redis memory per registered host", fixed(plain_per_host, 0) + " bytes", "<= 300 B", plain_verdict);
    print_figure("  the same, host with a key", fixed(keyed_per_host, 0) + " bytes", "<= 300 B", keyed_verdict);
    // One missed target of the three is enough to miss the scenario.
    const bool met = rate_verdict == Verdict::pass && plain_verdict == Verdict::pass && keyed_verdict == Verdict::pass;
    return met ? Verdict::pass : Verdict::miss;
}

// Takes nothing from the relay argument, as both measurements use bare forwarders, so this
// scenario also runs with --url.
Verdict run_node_link_scenario(const RelayUnderTest&, const BenchSettings& settings) {
    const PlainTraffic traffic{kPacedPairs, PACED_FRAME_BYTES, PACED_FRAME_PERIOD};
    // Printed for reference only, and not part of the ratio at the end.
    print_figure("one node, bare forwarder", describe(measure_bare_forwarder(traffic, settings).cpu));
    double per_message[2] = {};
    // The flag doubles as the index into per_message: 0 for a link per pair, 1 for the multiplexed
    // link.
    for (const bool multiplexed : {false, true}) {
        const auto figures = measure_bare_node_link(traffic, settings, multiplexed);
        // The percentage over 100 is CPU seconds per second, so dividing by the message rate gives
        // the cost of one message: 50 percent at 5,000 messages per second is 100 us.
        per_message[multiplexed] = figures.cpu.total() / 100 / figures.messages_per_second * 1e6;
        print_figure(multiplexed ? "two nodes, one multiplexed link" : "two nodes, a link per pair",
                     fixed(per_message[multiplexed], 2) + " us CPU per message, " + describe(figures.cpu));
        print_figure("  wake-ups per message", fixed(figures.wakeups_per_message, 2));
    }
    // Below 1 means that the multiplexed link costs less CPU per message.
    print_figure("multiplexed / a link per pair", fixed(per_message[1] / per_message[0], 2) + "x");
    return Verdict::pass;  // a comparison, with no target of its own
}

}  // namespace quillfen::bench
