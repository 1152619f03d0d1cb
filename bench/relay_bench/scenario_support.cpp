#include "scenario_support.hpp"

#include "proc_stats.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <stdexcept>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

// After the body has finished, its closed connections' loops get this long to wind down.
constexpr std::chrono::seconds kTeardownLimit{10};

}  // namespace

void run_scenario(const std::function<asio::awaitable<void>(asio::io_context&)>& body, std::chrono::seconds limit) {
    asio::io_context io(1);
    std::exception_ptr failure;
    bool finished = false;
    asio::steady_timer watchdog(io, limit);
    const auto stop_when_due = [&](boost::system::error_code ec) {
        if (!ec) io.stop();
    };
    watchdog.async_wait(stop_when_due);
    asio::co_spawn(io, body(io), [&](std::exception_ptr error) {
        failure = error;
        finished = true;
        watchdog.expires_after(kTeardownLimit);
        watchdog.async_wait(stop_when_due);
    });
    io.run();
    if (!finished) throw std::runtime_error("scenario did not finish within " + std::to_string(limit.count()) + " s");
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

void spawn_loop(asio::io_context& io, asio::awaitable<void> loop) {
    asio::co_spawn(io, std::move(loop), [](std::exception_ptr) {});
}

std::optional<CpuSample> sample_cpu(std::optional<pid_t> pid) {
    if (!pid) return std::nullopt;
    const auto at = Clock::now();
    const auto seconds = process_cpu_seconds(*pid);
    if (!seconds) return std::nullopt;
    return CpuSample{*seconds, at};
}

std::optional<double> cpu_percent(const std::optional<CpuSample>& from, const std::optional<CpuSample>& to) {
    if (!from || !to) return std::nullopt;
    const double wall = seconds_between(from->at, to->at);
    if (wall <= 0) return std::nullopt;
    return 100.0 * (to->cpu_seconds - from->cpu_seconds) / wall;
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
    std::string line = "  " + std::string(label);
    if (line.size() < 44) line.resize(44, ' ');
    line += " " + std::string(value);
    if (!target.empty()) {
        if (line.size() < 62) line.resize(62, ' ');
        line += "  target " + std::string(target);
    }
    if (verdict) {
        line += *verdict == Verdict::pass ? "  PASS" : *verdict == Verdict::miss ? "  MISS" : "  n/a";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace quillfen::bench
