#pragma once

#include "scenario_support.hpp"

#include <chrono>
#include <cstddef>

namespace quillfen::bench {

// The traffic of a scenario in plain bytes: each of `pairs` hosts sends one message of
// `message_bytes` every `period`, spread evenly over the period.
struct PlainTraffic {
    std::size_t pairs = 0;
    std::size_t message_bytes = 0;
    Clock::duration period{};
};

struct BareForwarderFigures {
    CpuUse cpu;  // the forwarder's thread alone
    double messages_per_second = 0;
    double wakeups_per_message = 0;  // times it slept in epoll_wait and woke
};

// Carries `traffic` over loopback TCP through the least a relay can do for it: one thread that
// epoll wakes, with one recv on the host's connection and one send on the viewer's per message,
// and no WebSocket, packets or tables. Its CPU use is what this machine's kernel charges any
// relay for that traffic, the floor under a relay's own figure. Throws when the connections
// cannot be opened.
BareForwarderFigures measure_bare_forwarder(const PlainTraffic& traffic, const BenchSettings& settings);

// The same traffic between two nodes' bare forwarders: node A takes each host's messages and
// passes them to node B, which gives each to its viewer. Between them either a link per pair, or
// one link that carries every pair's messages as records (pair, length, bytes), written once per
// wake-up for all that arrived together. The figure is both forwarders' CPU together: the least
// either way of linking two nodes can cost.
BareForwarderFigures measure_bare_node_link(const PlainTraffic& traffic, const BenchSettings& settings, bool multiplexed);

}  // namespace quillfen::bench
