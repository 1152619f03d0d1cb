#include "bare_forwarder.hpp"
#include "support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quillfen::bench {

namespace {

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

using testing::OwnedDescriptor;

OwnedDescriptor checked(int fd, const char* what) {
    if (fd < 0) throw_errno(what);
    return OwnedDescriptor(fd);
}

void set_no_delay(int fd) {
    const int one = 1;  // as the relay and its clients do
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) throw_errno("setsockopt");
}

void set_non_blocking(int fd) {
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) throw_errno("fcntl");
}

// Both ends of one loopback connection.
struct Link {
    OwnedDescriptor client;
    OwnedDescriptor server;
};

class LoopbackListener {
public:
    LoopbackListener() : socket_(checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket")) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw_errno("bind");
        if (::listen(socket_.get(), SOMAXCONN) != 0) throw_errno("listen");
        socklen_t length = sizeof address;
        if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throw_errno("getsockname");
        port_ = ntohs(address.sin_port);
    }

    Link connect() {
        Link link{testing::connect_loopback(port_), OwnedDescriptor()};
        link.server = checked(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC), "accept");
        set_no_delay(link.client.get());
        set_no_delay(link.server.get());
        return link;
    }

private:
    OwnedDescriptor socket_;
    std::uint16_t port_ = 0;
};

struct Pair {
    Link from_host;  // client: the host's socket; server: the forwarder's
    Link to_viewer;  // client: the viewer's socket; server: the forwarder's
};

// An epoll set watching `sockets` for input, each reported by its index.
OwnedDescriptor watch_for_input(const std::vector<int>& sockets) {
    OwnedDescriptor poller = checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        set_non_blocking(sockets[i]);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = i;
        if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, sockets[i], &event) != 0) throw_errno("epoll_ctl");
    }
    return poller;
}

struct ThreadUsage {
    CpuTimes cpu;
    std::uint64_t wakeups = 0;  // voluntary context switches: sleeps in epoll_wait
};

ThreadUsage this_thread_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {{seconds(usage.ru_utime), seconds(usage.ru_stime)}, static_cast<std::uint64_t>(usage.ru_nvcsw)};
}

enum class Phase { warming_up, measuring, done };

constexpr int kWaitMilliseconds = 10;  // how soon the threads notice the end
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr auto kSendTick = std::chrono::milliseconds(1);

struct ForwarderTally {
    ThreadUsage usage;
    Clock::time_point at;
    std::uint64_t bytes = 0;
};

// The forwarder's thread: wakes on the hosts' sockets, moves what each has to its viewer.
// `poller` reports the host side of `pairs[i]` as i. Records its own CPU time when the window
// opens and when it closes.
void forward(const std::vector<Pair>& pairs, int poller, const std::atomic<Phase>& phase, ForwarderTally& start,
             ForwarderTally& end) {
    std::vector<char> buffer(kReadBytes);
    epoll_event events[128];
    std::uint64_t bytes = 0;
    bool measuring = false;
    for (;;) {
        const Phase now = phase.load();
        if (now != Phase::warming_up && !measuring) {
            start = {this_thread_usage(), Clock::now(), bytes};
            measuring = true;
        }
        if (now == Phase::done) break;
        const int ready = ::epoll_wait(poller, events, std::size(events), kWaitMilliseconds);
        for (int k = 0; k < ready; ++k) {
            const Pair& pair = pairs[events[k].data.u64];
            for (;;) {  // edge-triggered: until the socket has been emptied
                const ssize_t got = ::recv(pair.from_host.server.get(), buffer.data(), buffer.size(), 0);
                if (got <= 0) break;
                if (!testing::send_all(pair.to_viewer.server.get(), {buffer.data(), static_cast<std::size_t>(got)})) break;
                bytes += static_cast<std::uint64_t>(got);
                if (static_cast<std::size_t>(got) < buffer.size()) break;
            }
        }
    }
    end = {this_thread_usage(), Clock::now(), bytes};
}

// The viewers' side: reads and drops whatever arrives, until `stop` is set. `viewers[i]` is
// reported by `poller` as i.
void drain_viewers(const std::vector<int>& viewers, int poller, const std::atomic<bool>& stop) {
    std::vector<char> buffer(kReadBytes);
    epoll_event events[128];
    while (!stop.load()) {
        const int ready = ::epoll_wait(poller, events, std::size(events), kWaitMilliseconds);
        for (int k = 0; k < ready; ++k) {
            while (::recv(viewers[events[k].data.u64], buffer.data(), buffer.size(), 0) > 0) {
            }
        }
    }
}

}  // namespace

BareForwarderFigures measure_bare_forwarder(const PlainTraffic& traffic, const BenchSettings& settings) {
    std::vector<Pair> pairs;
    {
        LoopbackListener listener;
        for (std::size_t i = 0; i < traffic.pairs; ++i) pairs.push_back({listener.connect(), listener.connect()});
    }
    std::vector<int> inputs;
    std::vector<int> viewers;
    for (const auto& pair : pairs) {
        inputs.push_back(pair.from_host.server.get());
        viewers.push_back(pair.to_viewer.client.get());
    }
    const OwnedDescriptor input_poller = watch_for_input(inputs);
    const OwnedDescriptor viewer_poller = watch_for_input(viewers);
    const std::string message(traffic.message_bytes, 'x');
    const auto spacing = std::max<Clock::duration>(traffic.period / static_cast<Clock::rep>(traffic.pairs), Clock::duration(1));
    std::atomic<Phase> phase{Phase::warming_up};
    std::atomic<bool> viewers_done{false};
    ForwarderTally start;
    ForwarderTally end;
    std::exception_ptr failure;
    std::thread forwarder([&] { forward(pairs, input_poller.get(), phase, start, end); });
    std::thread receiver([&] { drain_viewers(viewers, viewer_poller.get(), viewers_done); });
    // Paces the hosts from this thread: every millisecond, the messages due by then. The
    // scenarios' clients send in such clumps too (their timers expire together), so the
    // forwarder wakes about as often per message as the relay does under them.
    const auto begin = Clock::now();
    const auto window_opens = begin + settings.warm_up;
    const auto window_closes = window_opens + settings.window;
    std::uint64_t sent = 0;
    for (auto now = begin; now < window_closes && !failure; now = Clock::now()) {
        if (now >= window_opens) phase = Phase::measuring;
        const auto due = static_cast<std::uint64_t>((now - begin) / spacing);
        for (; sent < due; ++sent) {
            if (!testing::send_all(pairs[sent % pairs.size()].from_host.client.get(), message)) {
                failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "send"));
                break;
            }
        }
        std::this_thread::sleep_for(kSendTick);
    }
    // The viewers keep reading until the forwarder has stopped, so its last sends cannot block.
    phase = Phase::done;
    forwarder.join();
    viewers_done = true;
    receiver.join();
    if (failure) std::rethrow_exception(failure);

    const double seconds = seconds_between(start.at, end.at);
    BareForwarderFigures figures;
    figures.cpu.user = (end.usage.cpu.user_seconds - start.usage.cpu.user_seconds) / seconds * 100;
    figures.cpu.system = (end.usage.cpu.system_seconds - start.usage.cpu.system_seconds) / seconds * 100;
    const double messages = static_cast<double>(end.bytes - start.bytes) / static_cast<double>(traffic.message_bytes);
    figures.messages_per_second = messages / seconds;
    figures.wakeups_per_message = static_cast<double>(end.usage.wakeups - start.usage.wakeups) / std::max(messages, 1.0);
    return figures;
}

}  // namespace quillfen::bench
