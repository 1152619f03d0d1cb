#include "platform/socket_queue.hpp"

namespace quillfen {

// Winsock does not tell how much of the sent data is still unacknowledged; the write
// deadlines alone catch a stalled peer there.
std::optional<std::size_t> unsent_socket_bytes(NativeSocket) { return std::nullopt; }

}  // namespace quillfen
