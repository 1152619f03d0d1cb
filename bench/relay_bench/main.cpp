// relay_bench: measures a relay of this protocol over loopback with its own clients.
//   relay_bench [--relay PATH | --url ws://127.0.0.1:PORT [--relay-pid PID]] [--only LETTERS] [--seconds N]
#include "platform/descriptor_limit.hpp"
#include "scenarios.hpp"
#include "support/relay_process.hpp"

#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace quillfen::bench;
using quillfen::testing::RelayProcess;

// The letters a to i and the notes on e and f are written out by hand here, so a change to
// kScenarios needs a matching change in this text.
constexpr std::string_view kUsage =
    "usage: relay_bench [--relay PATH | --url ws://127.0.0.1:PORT [--relay-pid PID]] [--only LETTERS] [--seconds N]\n"
    "  --relay PATH     quillfen-relay program to start, fresh for each scenario (default: the one built with this)\n"
    "  --url URL        measure an already running relay of this protocol instead (IP address and port)\n"
    "  --relay-pid PID  with --url: that relay's process, for its CPU and memory figures\n"
    "  --only LETTERS   run only these of the scenarios a to i, such as 'ef'\n"
    "                   (e and f start their own relays, on 1 and on 2 threads, and need no --url)\n"
    "  --seconds N      length of each measuring window (default 5)\n";

// The command line once parsed. When url is set, run_one uses it for every scenario and
// relay_program goes unused.
struct Options {
    std::string relay_program = QUILLFEN_RELAY_BINARY;
    std::optional<RelayAddress> url;
    std::optional<pid_t> relay_pid;
    std::string only;  // the scenarios' letters; none for every scenario
    BenchSettings settings;
};

// One row of the table below. The letter serves both --only and the printed heading, so it must be
// unique.
struct Scenario {
    char letter;
    std::string_view title;
    Verdict (*run)(const RelayUnderTest&, const BenchSettings&);
    // When true, run_one starts no relay and passes on just the program path, which the scenario
    // launches itself with the options it needs.
    bool starts_own_relays = false;
};

// Scenarios run in the order of this table, whatever the order in --only: "fe" still runs e before
// f, and "ee" runs e once.
constexpr Scenario kScenarios[] = {
    {'a', "one pair, 256 KiB SCREEN_FRAMEs as fast as flow control allows", run_throughput_scenario},
    {'b', "100 pairs, 30 frames of 32 KiB/s each, viewers PING 20 times/s; five runs", run_latency_scenario},
    {'c', "1,000 pairs streaming 180 kbit/s each (10 frames of 2,250 bytes/s)", run_cpu_scenario},
    {'d', "10,000 registered idle hosts", run_memory_scenario},
    {'e', "8 pairs of 256 KiB SCREEN_FRAMEs, relay on 1 and on 2 threads", run_threads_throughput_scenario, true},
    {'f', "2,000 pairs streaming 180 kbit/s, relay on 1 and on 2 threads", run_threads_cpu_scenario, true},
    {'g', "500 pairs streaming 180 kbit/s through two cluster nodes, same node and across", run_cluster_cpu_scenario,
     true},
    {'h', "4,000 registrations at once over two cluster nodes, then 2,000 hosts with keys", run_cluster_directory_scenario,
     true},
    {'i', "500 pairs at 180 kbit/s between two nodes' bare forwarders: a link per pair, one multiplexed link",
     run_node_link_scenario, true},
};

// Built from the table, so the check of --only and its error message follow any row added there.
std::string scenario_letters() {
    std::string letters;
    for (const Scenario& scenario : kScenarios) letters += scenario.letter;
    return letters;
}

// Exit status 2 keeps a wrong command line apart from status 1, which main returns for a missed
// target. The usage goes to standard error here, but to standard output for --help.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "relay_bench: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    std::exit(2);
}

// Accepts plain decimal digits only, from low to high inclusive. "5s" fails because parsing stops
// before the end of the text, "-5" because from_chars reads no minus sign into an unsigned, and a
// number too large for unsigned sets ec. Does not return on bad input.
unsigned parse_number(const std::string& flag, const std::string& text, unsigned low, unsigned high) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        usage_error("invalid value for " + flag + ": '" + text + "'");
    }
    return value;
}

RelayAddress parse_url(const std::string& url) {
    constexpr std::string_view kScheme = "ws://";
    std::string_view rest(url);
    if (!rest.starts_with(kScheme)) usage_error("--url must start with ws://");
    rest.remove_prefix(kScheme.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) usage_error("--url needs an address and a port");
    // The upper bound of 65535 is what makes the cast to 16 bits lossless.
    return {std::string(rest.substr(0, colon)),
            static_cast<std::uint16_t>(parse_number("--url", std::string(rest.substr(colon + 1)), 1, 65535))};
}

// Every option but help takes the argument after it as its value, even one that looks like a flag.
// A repeated option overrides the earlier one. Bad input ends the process, so the caller gets only
// checked options.
Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Tested before the check for a missing value, because help takes none.
        if (flag == "--help" || flag == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("missing value for " + flag);
        const std::string value = argv[++i];
        if (flag == "--relay") {
            options.relay_program = value;
        } else if (flag == "--url") {
            options.url = parse_url(value);
        } else if (flag == "--relay-pid") {
            options.relay_pid = static_cast<pid_t>(parse_number(flag, value, 1, 1u << 30));
        } else if (flag == "--only") {
            // An empty value is refused because an empty `only` means every scenario.
            if (value.empty() || value.find_first_not_of(scenario_letters()) != std::string::npos) {
                usage_error("--only takes letters of scenarios " + scenario_letters());
            }
            options.only = value;
        } else if (flag == "--seconds") {
            options.settings.window = std::chrono::seconds(parse_number(flag, value, 1, 600));
        } else {
            usage_error("unknown option " + flag);
        }
    }
    // Checked after the loop so that --relay-pid may come before --url.
    if (options.relay_pid && !options.url) usage_error("--relay-pid goes with --url");
    return options;
}


// The load is the first word of /proc/loadavg, the one-minute average, and the descriptor limit is
// the soft one now in force. main calls this after raising the limit, so the printed figure is the
// one the run works with.
std::string machine_conditions() {
    std::string load;
    std::ifstream("/proc/loadavg") >> load;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return std::to_string(std::thread::hardware_concurrency()) + " CPUs, load average " + load +
           ", descriptor limit " + std::to_string(limit.rlim_cur);
}

Verdict run_one(const Scenario& scenario, const Options& options) {
    // Declared ahead of the branches so that a relay started here lives until the scenario has run
    // and its log has been checked. Leaving the function then stops it.
    std::optional<RelayProcess> process;
    RelayUnderTest relay;
    if (options.url) {
        // The program path stays empty, which is how a scenario that must start its own relays can
        // tell that it has none to start.
        relay = {*options.url, options.relay_pid, {}};
    } else if (scenario.starts_own_relays) {
        relay.program = options.relay_program;
    } else {
        process.emplace(options.relay_program);  // a fresh relay, so figures don't mix
        relay = {{"127.0.0.1", process->port()}, process->pid(), options.relay_program};
    }
    const Verdict verdict = scenario.run(relay, options.settings);
    // Covers only a relay started above, as the logs of relays that a scenario starts are out of
    // reach here.
    if (process && process->problem_lines() > 0) {
        print_figure("relay logged warnings or errors", std::to_string(process->problem_lines()) +
                                                            ", the first: " + process->first_problem());
    }
    return verdict;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // Must come before the first relay starts, since a child process inherits the limits of its
    // parent.
    quillfen::raise_descriptor_limit();
    // A write to a connection that the relay has closed then fails with EPIPE, where the signal
    // would end the whole benchmark.
    std::signal(SIGPIPE, SIG_IGN);

    // The strings built inside this call live until the call ends, so their c_str() pointers stay
    // valid while printf reads them.
    std::printf("relay_bench: %s\n", options.url ? ("relay at ws://" + options.url->host + ":" +
                                                     std::to_string(options.url->port) +
                                                     (options.relay_pid ? ", pid " + std::to_string(*options.relay_pid)
                                                                        : ", process unknown"))
                                                        .c_str()
                                                  : (options.relay_program + ", a fresh one per scenario").c_str());
    std::printf("  %s; warm-up %lld s, then a %lld s window\n", machine_conditions().c_str(),
                static_cast<long long>(options.settings.warm_up.count()),
                static_cast<long long>(options.settings.window.count()));

    bool all_met = true;
    for (const Scenario& scenario : kScenarios) {
        if (!options.only.empty() && options.only.find(scenario.letter) == std::string::npos) continue;
        std::printf("(%c) %.*s\n", scenario.letter, static_cast<int>(scenario.title.size()), scenario.title.data());
        // Shows the heading before a scenario that may run for a long time, even when the output
        // goes to a file or a pipe.
        std::fflush(stdout);
        // A scenario that throws counts as a missed target, and the ones after it still run.
        try {
            if (run_one(scenario, options) == Verdict::miss) all_met = false;
        } catch (const std::exception& e) {
            print_figure("FAILED", e.what());
            all_met = false;
        }
    }
    return all_met ? 0 : 1;
}
