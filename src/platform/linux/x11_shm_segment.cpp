#include "platform/linux/x11_shm_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace quillfen {

std::unique_ptr<X11ShmSegment> X11ShmSegment::create(xcb_connection_t* connection, std::size_t size) {
    const int shm_id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm_id == -1) return nullptr;
    void* address = shmat(shm_id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shm_id, IPC_RMID, nullptr);
        return nullptr;
    }

    const xcb_shm_seg_t id = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, id, shm_id, 0));
    // Once both sides are attached (or the server refused), mark the segment for removal: the
    // kernel frees it with the last detach, even if this process dies.
    shmctl(shm_id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        return nullptr;
    }
    return std::unique_ptr<X11ShmSegment>(
        new X11ShmSegment(connection, id, static_cast<std::uint8_t*>(address), size));
}

X11ShmSegment::~X11ShmSegment() {
    xcb_shm_detach(connection_, id_);
    xcb_flush(connection_);
    shmdt(data_);
}

}  // namespace quillfen
