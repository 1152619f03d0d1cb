#pragma once

#include <cstdlib>
#include <memory>

namespace quillfen {

// xcb hands out replies and errors allocated with malloc; the caller frees them.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

template <typename T>
XcbReply<T> own_reply(T* reply) {
    return XcbReply<T>(reply);
}

}  // namespace quillfen
