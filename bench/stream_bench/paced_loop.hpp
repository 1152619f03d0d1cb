#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quillfen::bench {

// Calls `step` every `period` on a thread of its own until stopped (or destroyed). Steps that
// fall behind are not made up for: the pace starts again from the late one.
class PacedLoop {
public:
    PacedLoop(std::chrono::microseconds period, std::function<void()> step)
        : thread_([this, period, step = std::move(step)] {
              auto next = std::chrono::steady_clock::now();
              while (!stopping_) {
                  step();
                  next = std::max(next + period, std::chrono::steady_clock::now());
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~PacedLoop() { stop(); }
    PacedLoop(const PacedLoop&) = delete;
    PacedLoop& operator=(const PacedLoop&) = delete;

    // Returns once the last step has ended.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quillfen::bench
