#pragma once

#include "scenarios.hpp"

#include <cstddef>

namespace quillfen::bench {

// Hosts streaming 256 KiB SCREEN_FRAMEs as fast as flow control allows, each to its viewer,
// through clients that cost as little as the kernel allows: each host sends the same frames from
// one shared memory file (sendfile, no copy), each viewer counts what arrives and discards it
// unread (MSG_TRUNC, no copy), and one thread drives them all with epoll. So even a relay that
// wants both cores of a two-core machine finds the clients leave it most of them. Blocking setup,
// then a warm-up and one measuring window; throws when setup fails or a connection ends early.
StreamingFigures stream_frames_lean(const RelayUnderTest& relay, std::size_t pair_count, const BenchSettings& settings);

}  // namespace quillfen::bench
