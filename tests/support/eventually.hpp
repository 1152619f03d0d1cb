#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillfen::testing {

// Polls `condition` until it holds or `limit` has passed; answers whether it held. For what
// another process or thread brings about on its own time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quillfen::testing
