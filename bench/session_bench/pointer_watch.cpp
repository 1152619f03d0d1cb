/*
 * Times pointer moves over an X connection of its own. A caller registers a target and its send
 * time; the worker thread wakes, polls the pointer until it is near enough or time runs out,
 * stores the result and frees the slot for the next move. One mutex guards the target, the stop
 * flag and the arrivals.
 */
#include "pointer_watch.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quillfen::bench {

namespace {
constexpr int kTolerancePixels = 2;
constexpr std::chrono::seconds kGiveUp{1};
constexpr std::chrono::microseconds kPollPause{200};
}  // namespace

PointerWatch::PointerWatch(const std::string& display_name) : connection_(xcb_connect(display_name.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        // A failed xcb_connect still returns an object to release, and the destructor does not run
        // when the constructor throws.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display_name);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Started once root_ is set; the wait below makes thread_id() nonzero before the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
    while (thread_id_ == 0) std::this_thread::yield();
}

PointerWatch::~PointerWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    xcb_disconnect(connection_);
}

bool PointerWatch::expect(int x, int y, std::chrono::steady_clock::time_point sent) {
    {
        std::lock_guard lock(mutex_);
        if (target_) return false;
        target_ = Target{x, y, sent};
    }
    wake_.notify_all();
    return true;
}

bool PointerWatch::is_pending() const {
    std::lock_guard lock(mutex_);
    return target_.has_value();
}

std::vector<double> PointerWatch::take_arrivals() {
    std::lock_guard lock(mutex_);
    return std::exchange(arrivals_ms_, {});
}

void PointerWatch::run() {
    thread_id_ = gettid();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || target_; });
        if (stopping_) return;
        // Copied so that polling runs unlocked; expect() refuses another target until the reset
        // below.
        const Target target = *target_;
        lock.unlock();
        bool arrived = false;
        while (!arrived && std::chrono::steady_clock::now() - target.sent < kGiveUp) {
            xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
            if (!pointer) break;
            arrived = std::abs(pointer->root_x - target.x) <= kTolerancePixels &&
                      std::abs(pointer->root_y - target.y) <= kTolerancePixels;
            std::free(pointer);
            // A short pause keeps the X server free for the host's own requests.
            if (!arrived) std::this_thread::sleep_for(kPollPause);
        }
        // Read before locking, so that waiting for the mutex does not lengthen the measured time.
        const auto now = std::chrono::steady_clock::now();
        lock.lock();
        if (arrived) {
            arrivals_ms_.push_back(std::chrono::duration<double, std::milli>(now - target.sent).count());
        } else {
            ++lost_;
        }
        // Cleared under the same lock as the result, so once is_pending() turns false the arrival
        // or loss is already recorded.
        target_.reset();
    }
}

}  // namespace quillfen::bench
