#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace quillfen::bench {

// Times how long the pointer takes to arrive: after expect(), a thread of its own asks the X
// server for the pointer's position in a tight loop until it is within a pixel or two of the
// target (or a second has passed, counted as lost).
class PointerWatch {
public:
    explicit PointerWatch(const std::string& display_name);
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    // Starts timing a move to (x, y) that was sent at `sent`; ignored while one is pending.
    bool expect(int x, int y, std::chrono::steady_clock::time_point sent);
    bool is_pending() const;

    // The milliseconds of the moves that arrived since the last call, and how many were lost.
    std::vector<double> take_arrivals();
    int lost() const { return lost_; }

    pid_t thread_id() const { return thread_id_; }

private:
    struct Target {
        int x;
        int y;
        std::chrono::steady_clock::time_point sent;
    };

    void run();

    xcb_connection_t* connection_;
    std::uint32_t root_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Target> target_;
    std::vector<double> arrivals_ms_;
    std::atomic<int> lost_{0};
    std::atomic<pid_t> thread_id_{0};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillfen::bench
