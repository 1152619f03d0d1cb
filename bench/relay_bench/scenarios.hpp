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

}  // namespace quillfen::bench
