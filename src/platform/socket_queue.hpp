#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillfen {

// A socket as the system names it: a descriptor, or a SOCKET handle on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Bytes written to a connected TCP socket that the peer has not yet acknowledged, or nullopt
// where the system cannot tell. A value that stays put while a write waits shows a peer
// that has stopped reading.
std::optional<std::size_t> unsent_socket_bytes(NativeSocket native_socket);

}  // namespace quillfen
