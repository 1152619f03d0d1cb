#pragma once

#include "scenario_support.hpp"

namespace quillfen::bench {

// Each scenario sets up its clients against `relay`, measures, prints its figures and
// answers whether its target was met. Each throws when the relay misbehaves.

// (a) one pair, the host streaming 256 KiB SCREEN_FRAMEs as fast as flow control allows.
Verdict run_throughput_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (b) 100 pairs streaming 30 frames of 32 KiB a second while their viewers PING 20 times a second.
Verdict run_latency_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (c) 1,000 pairs streaming about 180 kbit/s each: the relay's CPU use.
Verdict run_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (d) 10,000 registered idle hosts: the relay's resident memory.
Verdict run_memory_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (e) 8 pairs of 256 KiB frames through a relay on 1 thread and on 2: the bytes carried.
Verdict run_threads_throughput_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (f) 2,000 pairs at 180 kbit/s through a relay on 1 thread and on 2: CPU per message.
Verdict run_threads_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (g) 500 pairs at 180 kbit/s through a cluster of two nodes: CPU per message with host and
// viewer on one node against host and viewer on two.
Verdict run_cluster_cpu_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (h) 4,000 registrations at once over two nodes, then 2,000 hosts with keys: registrations a
// second and Redis memory per registered host.
Verdict run_cluster_directory_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// (i) 500 pairs at 180 kbit/s between two nodes' bare forwarders, over a link per pair and over
// one multiplexed link: what each way of linking nodes costs at the least.
Verdict run_node_link_scenario(const RelayUnderTest& relay, const BenchSettings& settings);

// What the scenarios above share.

// Hosts streaming 256 KiB frames as fast as flow control allows, each to its viewer.
struct StreamingFigures {
    double megabytes_per_second = 0;  // delivered to the viewers, all pairs together
    Window window;
};
StreamingFigures stream_frames_through(const RelayUnderTest& relay, std::size_t pair_count,
                                       const BenchSettings& settings);

// 10 frames of 2,250 bytes a second: 180 kbit/s, a remote-desktop relay connection's average.
inline constexpr std::size_t PACED_FRAME_BYTES = 2250;
inline constexpr auto PACED_FRAME_PERIOD = std::chrono::milliseconds(100);
struct PacedFigures {
    double messages = 0;  // sent by the hosts in the window
    double received_bytes = 0;
    Window window;
};
PacedFigures pace_frames_through(const RelayUnderTest& relay, std::size_t pair_count, const BenchSettings& settings);

// The same paced traffic through the bare forwarder, printed beside the relay's CPU.
void print_bare_forwarder_beside(std::size_t pair_count, const std::optional<CpuUse>& relay_cpu,
                                 const BenchSettings& settings);

}  // namespace quillfen::bench
