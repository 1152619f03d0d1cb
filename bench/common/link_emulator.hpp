#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quillfen::bench {

// A network path between two programs on one machine, as a benchmark needs it where the kernel
// offers no traffic shaping.
struct LinkShape {
    std::string name;
    double megabits_per_second = 0;  // 0: as fast as loopback
    std::chrono::milliseconds one_way_delay{0};

    bool shaped() const { return megabits_per_second > 0 || one_way_delay.count() > 0; }
};

// A TCP proxy on 127.0.0.1 that forwards every connection it accepts to `upstream_port` on
// 127.0.0.1 through `shape`, the same each way: bytes wait in a queue of about 100 ms at the
// link's rate (when it is full the proxy stops reading, so TCP's flow control reaches the
// sender, as at a real bottleneck), leave it at the link's rate and arrive one delay later.
// Its sockets keep small kernel buffers, so the queue is the one stated and not one the kernel
// hides. Runs on a thread of its own until destroyed; connections end with it.
class LinkEmulator {
public:
    LinkEmulator(std::uint16_t upstream_port, LinkShape shape);
    ~LinkEmulator();
    LinkEmulator(const LinkEmulator&) = delete;
    LinkEmulator& operator=(const LinkEmulator&) = delete;

    // The port the proxy accepts on.
    std::uint16_t port() const;
    const LinkShape& shape() const;

    // The most bytes each direction of a connection holds (queued and in flight).
    std::size_t bytes_held_at_most() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::bench
