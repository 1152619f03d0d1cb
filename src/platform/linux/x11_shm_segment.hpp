#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillfen {

// A System V shared-memory segment that the X server has attached, so that MIT-SHM requests
// can write pixels straight into our address space.
class X11ShmSegment {
public:
    // nullptr when the segment cannot be made or the server cannot attach it (for instance a
    // server on another machine or in another IPC namespace).
    static std::unique_ptr<X11ShmSegment> create(xcb_connection_t* connection, std::size_t size);

    ~X11ShmSegment();
    X11ShmSegment(const X11ShmSegment&) = delete;
    X11ShmSegment& operator=(const X11ShmSegment&) = delete;

    xcb_shm_seg_t id() const { return id_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    X11ShmSegment(xcb_connection_t* connection, xcb_shm_seg_t id, std::uint8_t* data, std::size_t size)
        : connection_(connection), id_(id), data_(data), size_(size) {}

    xcb_connection_t* connection_;
    xcb_shm_seg_t id_;
    std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace quillfen
