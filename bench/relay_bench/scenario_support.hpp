#pragma once

#include "bench_pairs.hpp"
#include "common/proc_stats.hpp"

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::bench {

using Clock = std::chrono::steady_clock;

// The relay a scenario measures: where to connect and, when known, its process and program
// (which scenarios that compare settings start themselves).
struct RelayUnderTest {
    RelayAddress address;
    std::optional<pid_t> pid;
    std::string program;  // empty for a relay the bench did not start
    // A cluster: where viewers connect when that is another node, and the other nodes, whose CPU
    // counts as the relay's.
    std::optional<RelayAddress> viewer_address;
    std::vector<pid_t> other_pids;
};

struct BenchSettings {
    std::chrono::seconds warm_up{2};
    std::chrono::seconds window{5};  // each measuring window
};

enum class Verdict { pass, miss, not_measured };

// Runs `body` on a fresh io_context driven by this thread, until it and everything it
// spawned have finished. Throws what the body threw, or when it runs longer than `limit`.
void run_scenario(const std::function<boost::asio::awaitable<void>(boost::asio::io_context&)>& body,
                  std::chrono::seconds limit);

boost::asio::awaitable<void> sleep_for(Clock::duration duration);

// Starts `loop` detached; it ends when its connection is closed, which is how scenarios stop it.
void spawn_loop(boost::asio::io_context& io, boost::asio::awaitable<void> loop);

// Awaits `tick()` every `period`, the first time after `offset`, while `peer` is open.
// A late loop skips ticks rather than bursting to catch up.
template <class Tick>
boost::asio::awaitable<void> every(PeerPtr peer, Clock::duration offset, Clock::duration period, Tick tick) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto due = Clock::now() + offset;
    while (peer->is_open()) {
        timer.expires_at(due);
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_await tick();
        due += period;
        if (const auto now = Clock::now(); due < now) due = now + period;
    }
}

// A host's paced stream: `frame` every `period` (the first after `offset`), each sent only
// once at most one earlier frame is still queued, as the real host does. Calls `on_sent`
// after each frame when given.
boost::asio::awaitable<void> send_frames_every(PeerPtr host, SharedMessage frame, Clock::duration offset,
                                               Clock::duration period, std::function<void()> on_sent = {});

// The CPU time of the relay, of this program and of the whole machine at one moment.
struct CpuSnapshot {
    Clock::time_point at;
    std::optional<CpuTimes> relay;  // when its process is known
    std::optional<std::uint64_t> relay_wakeups;
    CpuTimes clients;               // this program
    std::optional<double> machine_busy_seconds;
};
CpuSnapshot take_cpu_snapshot(const RelayUnderTest& relay);

// CPU use over a window, in percent of one core.
struct CpuUse {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};
struct WindowCpu {
    std::optional<CpuUse> relay;
    CpuUse clients;
    std::optional<double> others;  // every other process on the machine together
};
WindowCpu cpu_between(const CpuSnapshot& from, const CpuSnapshot& to);

// What one measuring window saw besides a scenario's own counts.
struct Window {
    double seconds = 0;
    WindowCpu cpu;
    std::optional<std::uint64_t> relay_wakeups;  // times the relay's event loop slept and woke
    std::optional<std::uint64_t> relay_rss;      // resident memory at the window's end, every node together
};

// Waits out the warm-up, then measures one window with `recording` set during it, so the
// scenario's loops count only what happens inside the window.
boost::asio::awaitable<Window> measure_window(const RelayUnderTest& relay, const BenchSettings& settings,
                                              bool& recording);

// Drops every connection of the pairs, which ends their loops.
void close_pairs(const std::vector<BenchPair>& pairs);

// "33.4% of one core (user 12.0%, system 21.4%)", or "n/a".
std::string describe(const std::optional<CpuUse>& use);

// The clients' and the other processes' CPU use: the conditions a figure was measured in.
void print_conditions(const WindowCpu& cpu);

double seconds_between(Clock::time_point from, Clock::time_point to);

std::string fixed(double value, int decimals);

// One line per figure: label, value, target and verdict (targets and verdicts may be empty).
void print_figure(std::string_view label, std::string_view value, std::string_view target = {},
                  std::optional<Verdict> verdict = std::nullopt);

}  // namespace quillfen::bench
