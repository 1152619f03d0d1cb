#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillfen::testing {

// Asks `condition` every 10 ms until it holds (true) or `timeout` has passed (false): for what
// another thread or another process brings about in its own time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quillfen::testing
