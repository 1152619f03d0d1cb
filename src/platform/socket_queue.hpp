#pragma once

#include <cstddef>
#include <optional>

namespace quillfen {

// Bytes written to a connected TCP socket that the peer has not yet acknowledged, or nullopt
// where the system cannot tell. A value that stays put while a write waits shows a peer
// that has stopped reading.
std::optional<std::size_t> unsent_socket_bytes(int native_socket);

}  // namespace quillfen
