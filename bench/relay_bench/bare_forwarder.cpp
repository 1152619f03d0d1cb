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
#include <cstring>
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

// Sends `traffic` from the hosts' sockets, paced from this thread, through the forwarding
// threads that `start` runs, and turns their tallies into figures. Each forwarder's thread
// records its own start and end tallies and ends once the phase is done; the viewers are drained
// until then, so the forwarders' last sends cannot block.
template <class Start>
BareForwarderFigures run_paced(const PlainTraffic& traffic, const BenchSettings& settings, const std::vector<int>& hosts,
                               const std::vector<int>& viewers, std::size_t forwarders, Start start) {
    const OwnedDescriptor viewer_poller = watch_for_input(viewers);
    const std::string message(traffic.message_bytes, 'x');
    const auto spacing = std::max<Clock::duration>(traffic.period / static_cast<Clock::rep>(traffic.pairs), Clock::duration(1));
    std::atomic<Phase> phase{Phase::warming_up};
    std::atomic<bool> viewers_done{false};
    std::vector<ForwarderTally> starts(forwarders);
    std::vector<ForwarderTally> ends(forwarders);
    std::exception_ptr failure;
    std::vector<std::thread> threads = start(phase, starts, ends);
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
            if (!testing::send_all(hosts[sent % hosts.size()], message)) {
                failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "send"));
                break;
            }
        }
        std::this_thread::sleep_for(kSendTick);
    }
    phase = Phase::done;
    for (auto& thread : threads) thread.join();
    viewers_done = true;
    receiver.join();
    if (failure) std::rethrow_exception(failure);

    // Every forwarder's CPU over its own window; messages as the last one delivered them.
    BareForwarderFigures figures;
    std::uint64_t wakeups = 0;
    for (std::size_t i = 0; i < forwarders; ++i) {
        const double seconds = seconds_between(starts[i].at, ends[i].at);
        figures.cpu.user += (ends[i].usage.cpu.user_seconds - starts[i].usage.cpu.user_seconds) / seconds * 100;
        figures.cpu.system += (ends[i].usage.cpu.system_seconds - starts[i].usage.cpu.system_seconds) / seconds * 100;
        wakeups += ends[i].usage.wakeups - starts[i].usage.wakeups;
    }
    const ForwarderTally& first = starts.back();
    const ForwarderTally& last = ends.back();
    const double messages = static_cast<double>(last.bytes - first.bytes) / static_cast<double>(traffic.message_bytes);
    figures.messages_per_second = messages / seconds_between(first.at, last.at);
    figures.wakeups_per_message = static_cast<double>(wakeups) / std::max(messages, 1.0);
    return figures;
}

// A forwarding thread's loop: `move(index, buffer)` handles each socket `poller` reports ready,
// `after_round()` runs once all of one wake-up's sockets have been handled, and the tallies are
// taken as the window opens and when it ends. `bytes` counts what it delivered.
template <class Move, class AfterRound>
void forwarding_loop(int poller, const std::atomic<Phase>& phase, ForwarderTally& start, ForwarderTally& end,
                     const std::uint64_t& bytes, Move move, AfterRound after_round) {
    epoll_event events[128];
    bool measuring = false;
    for (;;) {
        const Phase now = phase.load();
        if (now != Phase::warming_up && !measuring) {
            start = {this_thread_usage(), Clock::now(), bytes};
            measuring = true;
        }
        if (now == Phase::done) break;
        const int ready = ::epoll_wait(poller, events, std::size(events), kWaitMilliseconds);
        for (int k = 0; k < ready; ++k) move(events[k].data.u64);
        after_round();
    }
    end = {this_thread_usage(), Clock::now(), bytes};
}

// Moves what `from` holds to `to` until `from` is empty (edge-triggered); counts it in `bytes`.
void pass_on(int from, int to, std::vector<char>& buffer, std::uint64_t& bytes) {
    for (;;) {
        const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        if (!testing::send_all(to, {buffer.data(), static_cast<std::size_t>(got)})) return;
        bytes += static_cast<std::uint64_t>(got);
        if (static_cast<std::size_t>(got) < buffer.size()) return;
    }
}

}  // namespace

BareForwarderFigures measure_bare_forwarder(const PlainTraffic& traffic, const BenchSettings& settings) {
    std::vector<Pair> pairs;
    {
        LoopbackListener listener;
        for (std::size_t i = 0; i < traffic.pairs; ++i) pairs.push_back({listener.connect(), listener.connect()});
    }
    std::vector<int> inputs, hosts, viewers;
    for (const auto& pair : pairs) {
        inputs.push_back(pair.from_host.server.get());
        hosts.push_back(pair.from_host.client.get());
        viewers.push_back(pair.to_viewer.client.get());
    }
    const OwnedDescriptor input_poller = watch_for_input(inputs);
    return run_paced(traffic, settings, hosts, viewers, 1, [&](auto& phase, auto& starts, auto& ends) {
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            std::vector<char> buffer(kReadBytes);
            std::uint64_t bytes = 0;
            forwarding_loop(input_poller.get(), phase, starts[0], ends[0], bytes, [&](std::uint64_t i) {
                pass_on(pairs[i].from_host.server.get(), pairs[i].to_viewer.server.get(), buffer, bytes);
            }, [] {});
        });
        return threads;
    });
}

BareForwarderFigures measure_bare_node_link(const PlainTraffic& traffic, const BenchSettings& settings, bool multiplexed) {
    std::vector<Pair> pairs;  // from_host: host to node A; to_viewer: node B to viewer
    std::vector<Link> links;  // client: node A's end; server: node B's
    {
        LoopbackListener listener;
        for (std::size_t i = 0; i < traffic.pairs; ++i) pairs.push_back({listener.connect(), listener.connect()});
        for (std::size_t i = 0; i < (multiplexed ? 1 : traffic.pairs); ++i) links.push_back(listener.connect());
    }
    std::vector<int> at_a, at_b, hosts, viewers;
    for (const auto& pair : pairs) {
        at_a.push_back(pair.from_host.server.get());
        hosts.push_back(pair.from_host.client.get());
        viewers.push_back(pair.to_viewer.client.get());
    }
    for (const auto& link : links) at_b.push_back(link.server.get());
    const OwnedDescriptor a_poller = watch_for_input(at_a);
    const OwnedDescriptor b_poller = watch_for_input(at_b);
    struct RecordHead {
        std::uint32_t pair;
        std::uint32_t bytes;
    };
    return run_paced(traffic, settings, hosts, viewers, 2, [&](auto& phase, auto& starts, auto& ends) {
        std::vector<std::thread> threads;
        threads.emplace_back([&] {  // node A
            std::vector<char> buffer(kReadBytes);
            std::string records;  // a multiplexed link's writes of one wake-up
            std::uint64_t bytes = 0;
            forwarding_loop(a_poller.get(), phase, starts[0], ends[0], bytes, [&](std::uint64_t i) {
                if (!multiplexed) return pass_on(pairs[i].from_host.server.get(), links[i].client.get(), buffer, bytes);
                for (;;) {
                    const ssize_t got = ::recv(pairs[i].from_host.server.get(), buffer.data(), buffer.size(), 0);
                    if (got <= 0) return;
                    const RecordHead head{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(got)};
                    records.append(reinterpret_cast<const char*>(&head), sizeof head);
                    records.append(buffer.data(), static_cast<std::size_t>(got));
                    bytes += static_cast<std::uint64_t>(got);
                    if (static_cast<std::size_t>(got) < buffer.size()) return;
                }
            }, [&] {
                if (records.empty()) return;
                testing::send_all(links[0].client.get(), records);
                records.clear();
            });
        });
        threads.emplace_back([&] {  // node B
            std::vector<char> buffer(kReadBytes);
            std::string pending;  // a multiplexed link's bytes not yet handed out
            std::uint64_t bytes = 0;
            forwarding_loop(b_poller.get(), phase, starts[1], ends[1], bytes, [&](std::uint64_t i) {
                if (!multiplexed) return pass_on(links[i].server.get(), pairs[i].to_viewer.server.get(), buffer, bytes);
                for (;;) {
                    const ssize_t got = ::recv(links[0].server.get(), buffer.data(), buffer.size(), 0);
                    if (got <= 0) break;
                    pending.append(buffer.data(), static_cast<std::size_t>(got));
                    if (static_cast<std::size_t>(got) < buffer.size()) break;
                }
                std::size_t at = 0;
                RecordHead head{};
                while (pending.size() - at >= sizeof head) {
                    std::memcpy(&head, pending.data() + at, sizeof head);
                    if (pending.size() - at - sizeof head < head.bytes) break;
                    testing::send_all(pairs[head.pair].to_viewer.server.get(), {pending.data() + at + sizeof head, head.bytes});
                    bytes += head.bytes;
                    at += sizeof head + head.bytes;
                }
                pending.erase(0, at);
            }, [] {});
        });
        return threads;
    });
}

}  // namespace quillfen::bench
