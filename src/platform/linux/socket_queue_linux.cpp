/*
 * Asks the kernel how many bytes wait in a socket's send queue, answering nullopt when the query
 * fails.
 */
#include "platform/socket_queue.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace quillfen {

std::optional<std::size_t> unsent_socket_bytes(NativeSocket native_socket) {
    int unsent = 0;
    if (ioctl(native_socket, SIOCOUTQ, &unsent) != 0 || unsent < 0) return std::nullopt;
    return static_cast<std::size_t>(unsent);
}

}  // namespace quillfen
