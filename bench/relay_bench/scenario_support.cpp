/*
 * Runs a scenario's coroutine on its own event loop, paces and starts its loops, and turns CPU
 * readings into printed figures. run_scenario drives the body, and inside it measure_window waits
 * out the warm-up, sets the caller's recording flag and takes a snapshot at each end of the window
 * for cpu_between to compare. Body, loops and flag share the one thread that runs the io_context,
 * so the flag and the loops' counters need no lock.
 */
#include "scenario_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

// After the body has finished, its closed connections' loops get this long to wind down.
constexpr std::chrono::seconds kTeardownLimit{10};

}  // namespace

// The watchdog has two phases: first it limits the body to `limit`, then, once the body has ended,
// it limits the teardown to kTeardownLimit.
void run_scenario(const std::function<asio::awaitable<void>(asio::io_context&)>& body, std::chrono::seconds limit) {
    asio::io_context io(1);
    std::exception_ptr failure;
    bool finished = false;
    asio::steady_timer watchdog(io, limit);
    const auto stop_when_due = [&](boost::system::error_code ec) {
        // A cancelled wait arrives here with an error code and must not stop the loop.
        if (!ec) io.stop();
    };
    watchdog.async_wait(stop_when_due);
    asio::co_spawn(io, body(io), [&](std::exception_ptr error) {
        failure = error;
        finished = true;
        // Setting a new expiry cancels the first wait, so the old limit can no longer stop the
        // loop.
        watchdog.expires_after(kTeardownLimit);
        watchdog.async_wait(stop_when_due);
    });
    io.run();
    // If the watchdog stopped the loop first, the body's completion handler never ran and finished
    // is still false. The body's own exception was stored there and is rethrown here, to the
    // caller.
    if (!finished) throw std::runtime_error("scenario did not finish within " + std::to_string(limit.count()) + " s");
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> send_frames_every(PeerPtr host, SharedMessage frame, Clock::duration offset,
                                        Clock::duration period, std::function<void()> on_sent) {
    co_await every(host, offset, period, [&]() -> asio::awaitable<void> {
        // Waiting before the send means a slow connection delays the tick, and every() then skips
        // ticks so that frames don't pile up. on_sent runs after the frame is handed to send(),
        // not on its delivery.
        co_await host->drain_to(1);
        host->send(frame);
        if (on_sent) on_sent();
    });
}

void spawn_loop(asio::io_context& io, asio::awaitable<void> loop) {
    // Discards the exception that ends the loop, because closing the connection is the usual way
    // to end it.
    asio::co_spawn(io, std::move(loop), [](std::exception_ptr) {});
}

asio::awaitable<Window> measure_window(const RelayUnderTest& relay, const BenchSettings& settings, bool& recording) {
    co_await sleep_for(settings.warm_up);
    // Nothing is awaited between setting the flag and taking the snapshot, so no loop can count a
    // message in between. The same holds at the window's end.
    recording = true;
    const auto before = take_cpu_snapshot(relay);
    co_await sleep_for(settings.window);
    recording = false;
    const auto after = take_cpu_snapshot(relay);
    Window window{seconds_between(before.at, after.at), cpu_between(before, after), std::nullopt, std::nullopt};
    // The counters are cumulative, so the window's share is their difference and needs a reading
    // at both ends.
    if (before.relay_wakeups && after.relay_wakeups) window.relay_wakeups = *after.relay_wakeups - *before.relay_wakeups;
    if (relay.pid) {
        window.relay_rss = process_rss_bytes(*relay.pid);
        for (const pid_t node : relay.other_pids) {
            const auto rss = process_rss_bytes(node);
            // A node whose memory can't be read is left out of the sum.
            if (window.relay_rss && rss) *window.relay_rss += *rss;
        }
    }
    co_return window;
}

void close_pairs(const std::vector<BenchPair>& pairs) {
    for (const auto& pair : pairs) {
        pair.host->close();
        pair.viewer->close();
    }
}

CpuSnapshot take_cpu_snapshot(const RelayUnderTest& relay) {
    CpuSnapshot snapshot;
    snapshot.at = Clock::now();
    if (relay.pid) {
        snapshot.relay = process_cpu_times(*relay.pid);
        snapshot.relay_wakeups = process_voluntary_switches(*relay.pid);
    }
    for (const pid_t node : relay.other_pids) {
        const auto times = process_cpu_times(node);
        const auto wakeups = process_voluntary_switches(node);
        // Other nodes are added to the relay's reading, never used in place of it: without that
        // reading the cluster's CPU stays empty.
        if (snapshot.relay && times) {
            snapshot.relay->user_seconds += times->user_seconds;
            snapshot.relay->system_seconds += times->system_seconds;
        }
        if (snapshot.relay_wakeups && wakeups) *snapshot.relay_wakeups += *wakeups;
    }
    snapshot.clients = process_cpu_times(getpid()).value_or(CpuTimes{});
    snapshot.machine_busy_seconds = machine_busy_seconds();
    return snapshot;
}

WindowCpu cpu_between(const CpuSnapshot& from, const CpuSnapshot& to) {
    // The floor keeps the divisions below finite if both snapshots carry the same time.
    const double wall = std::max(seconds_between(from.at, to.at), 1e-9);
    const auto use = [&](const CpuTimes& a, const CpuTimes& b) {
        // User time going from 3.0 s to 3.6 s over a 5 s window is 12%. Several busy threads can
        // exceed 100%.
        return CpuUse{100.0 * (b.user_seconds - a.user_seconds) / wall,
                      100.0 * (b.system_seconds - a.system_seconds) / wall};
    };
    WindowCpu cpu;
    if (from.relay && to.relay) cpu.relay = use(*from.relay, *to.relay);
    cpu.clients = use(from.clients, to.clients);
    if (from.machine_busy_seconds && to.machine_busy_seconds) {
        // With the machine at 250%, the clients at 120% and the relay at 90%, the others get 40%.
        // The readings are not taken at one instant, so a small negative remainder is possible and
        // is clamped to zero.
        const double machine = 100.0 * (*to.machine_busy_seconds - *from.machine_busy_seconds) / wall;
        // Without the relay's process its share stays in the others'.
        cpu.others = std::max(0.0, machine - cpu.clients.total() - (cpu.relay ? cpu.relay->total() : 0.0));
    }
    return cpu;
}

void print_conditions(const WindowCpu& cpu) {
    print_figure("bench clients' CPU", describe(cpu.clients));
    // The scale is 100% for each hardware thread, so 800% on a machine with eight.
    print_figure("other processes' CPU", cpu.others ? fixed(*cpu.others, 0) + "% (of " +
                                                          std::to_string(100 * std::thread::hardware_concurrency()) + "%)"
                                                    : "n/a");
}

std::string describe(const std::optional<CpuUse>& use) {
    if (!use) return "n/a";
    return fixed(use->total(), 1) + "% of one core (user " + fixed(use->user, 1) + "%, system " +
           fixed(use->system, 1) + "%)";
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void print_figure(std::string_view label, std::string_view value, std::string_view target,
                  std::optional<Verdict> verdict) {
    std::string line(2, ' ');
    line += label;
    // Pads the label to column 44 and, below, the value to column 62. The size checks matter
    // because resize() would cut a longer text; as it is, such a text pushes the rest to the
    // right.
    if (line.size() < 44) line.resize(44, ' ');
    line += ' ';
    line += value;
    if (!target.empty()) {
        if (line.size() < 62) line.resize(62, ' ');
        line += "  target ";
        line += target;
    }
    if (verdict) {
        // An absent verdict prints nothing, while not_measured prints n/a.
        line += *verdict == Verdict::pass ? "  PASS" : *verdict == Verdict::miss ? "  MISS" : "  n/a";
    }
    std::printf("%s\n", line.c_str());
    // Flushed so that each figure shows as soon as it is known, also when the output is a pipe.
    std::fflush(stdout);
}

}  // namespace quillfen::bench
