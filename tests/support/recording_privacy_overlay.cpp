/*
 * Simulates a privacy overlay whose windows exist only as counters and flags in a shared recorder.
 * The overlay's open_window() can be held or made to fail, and otherwise hands out a numbered
 * window; that window's run() blocks its caller until a close request, calling the Escape handler
 * for presses in between. All this state sits behind the recorder's one mutex, and its condition
 * variable wakes held opens, running windows and waiting tests alike. Windows and overlays hold
 * the recorder by shared pointer, so it outlives them.
 */
#include "support/recording_privacy_overlay.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillfen::testing {

class RecordingWindow final : public PrivacyOverlayWindow {
public:
    RecordingWindow(std::shared_ptr<PrivacyOverlayRecorder> recorder, int number, std::function<void()> on_escape)
        : recorder_(std::move(recorder)), number_(number), on_escape_(std::move(on_escape)) {}

    ~RecordingWindow() override {
        std::lock_guard lock(recorder_->mutex_);
        --recorder_->shown_;
        if (recorder_->newest_running_ == number_) {
            // Clearing the number makes later presses count for nothing until another window
            // enters run().
            recorder_->newest_running_ = 0;
            recorder_->escape_presses_ = 0;  // a press goes to the window that was there
        }
        recorder_->changed_.notify_all();
    }

    void run() override {
        std::unique_lock lock(recorder_->mutex_);
        ++recorder_->ran_;
        // Taking the maximum keeps the later-opened window as the Escape target even when an older
        // one enters run() after it: if window 2 runs first and window 1 follows, the value stays
        // 2.
        recorder_->newest_running_ = std::max(recorder_->newest_running_, number_);
        recorder_->changed_.notify_all();
        for (;;) {
            recorder_->changed_.wait(lock, [this] {
                return close_requested_ || (recorder_->escape_presses_ > 0 && recorder_->newest_running_ == number_);
            });
            // Close is tested before the press count, so a window asked to close returns without
            // handling presses still pending.
            if (close_requested_) return;
            --recorder_->escape_presses_;
            // Escape handlers call back into the manager, which takes its own lock.
            lock.unlock();
            on_escape_();
            // The lock must be held again before the next wait, which rechecks both conditions; a
            // close requested from inside the handler is therefore seen at once.
            lock.lock();
        }
    }

    void request_close() override {
        std::lock_guard lock(recorder_->mutex_);
        // The flag persists, so a request made before run() is entered makes it return without
        // waiting.
        close_requested_ = true;
        recorder_->changed_.notify_all();
    }

private:
    std::shared_ptr<PrivacyOverlayRecorder> recorder_;
    int number_;
    std::function<void()> on_escape_;
    bool close_requested_ = false;  // guarded by the recorder's mutex
};

class RecordingOverlay final : public PrivacyOverlay {
public:
    explicit RecordingOverlay(std::shared_ptr<PrivacyOverlayRecorder> recorder) : recorder_(std::move(recorder)) {}

    std::unique_ptr<PrivacyOverlayWindow> open_window(std::function<void()> on_escape) override {
        PrivacyOverlayRecorder& r = *recorder_;
        std::unique_lock lock(r.mutex_);
        ++r.waiting_opens_;
        r.changed_.notify_all();
        r.changed_.wait(lock, [&r] { return !r.held_; });
        --r.waiting_opens_;
        // The failure text is read after the hold ends, so a failure set while an open is held
        // applies to that open. Throwing here leaves the opened and shown counts untouched.
        if (!r.failure_.empty()) throw std::runtime_error(r.failure_);
        // Numbers start at 1, which leaves 0 free to mean that no window runs.
        const int number = ++r.opened_;
        r.max_shown_ = std::max(r.max_shown_, ++r.shown_);
        r.changed_.notify_all();
        return std::make_unique<RecordingWindow>(recorder_, number, std::move(on_escape));
    }

private:
    std::shared_ptr<PrivacyOverlayRecorder> recorder_;
};

std::shared_ptr<PrivacyOverlayRecorder> PrivacyOverlayRecorder::create() {
    // The constructor is private, so std::make_shared could not call it; shared ownership from the
    // start is what lets overlay() use shared_from_this().
    return std::shared_ptr<PrivacyOverlayRecorder>(new PrivacyOverlayRecorder());
}

std::unique_ptr<PrivacyOverlay> PrivacyOverlayRecorder::overlay() {
    return std::make_unique<RecordingOverlay>(shared_from_this());
}

void PrivacyOverlayRecorder::fail_opens_with(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

void PrivacyOverlayRecorder::hold_opens(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
}

void PrivacyOverlayRecorder::press_escape() {
    std::lock_guard lock(mutex_);
    // A press with no running window is dropped rather than saved for the next one.
    if (newest_running_ != 0) ++escape_presses_;
    changed_.notify_all();
}

int PrivacyOverlayRecorder::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int PrivacyOverlayRecorder::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

int PrivacyOverlayRecorder::ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
}

int PrivacyOverlayRecorder::waiting_opens() const {
    std::lock_guard lock(mutex_);
    return waiting_opens_;
}

int PrivacyOverlayRecorder::max_shown_at_once() const {
    std::lock_guard lock(mutex_);
    return max_shown_;
}

int PrivacyOverlayRecorder::pending_escapes() const {
    std::lock_guard lock(mutex_);
    return escape_presses_;
}

bool PrivacyOverlayRecorder::wait_until(const std::function<bool(const PrivacyOverlayRecorder&)>& condition,
                                        std::chrono::milliseconds timeout) const {
    // The condition reads through the public getters, which lock; poll rather than wait on
    // the condition variable with the lock held.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it is evaluated at least once even with a
    // zero timeout.
    while (!condition(*this)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        // A change between the test and this wait can be missed, but the short limit brings the
        // loop back to test again.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quillfen::testing
