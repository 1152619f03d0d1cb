#pragma once

#include "platform/privacy_overlay.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillfen::testing {

// Stands in for the platform overlay and records what happens to its windows. Overlays made
// by overlay() share it, so the test keeps watching while a manager owns the overlay. All
// members are safe from any thread.
class PrivacyOverlayRecorder : public std::enable_shared_from_this<PrivacyOverlayRecorder> {
public:
    static std::shared_ptr<PrivacyOverlayRecorder> create();

    std::unique_ptr<PrivacyOverlay> overlay();

    // From now on open_window() throws std::runtime_error with this text; empty: it succeeds.
    void fail_opens_with(std::string error);
    // While held, open_window() waits (the window is "being built") until released.
    void hold_opens(bool held);
    // The newest window that is running calls its Escape handler, on its own thread; nothing
    // happens while no window runs.
    void press_escape();

    int opened() const;       // windows built
    int shown() const;        // windows built and not yet destroyed
    int ran() const;          // windows whose run() was entered
    int waiting_opens() const;  // open_window() calls held at the moment
    int max_shown_at_once() const;
    int pending_escapes() const;  // presses no window has handled yet

    // Waits (bounded) until `condition` holds; true when it did.
    bool wait_until(const std::function<bool(const PrivacyOverlayRecorder&)>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    PrivacyOverlayRecorder() = default;
    friend class RecordingOverlay;
    friend class RecordingWindow;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string failure_;
    bool held_ = false;
    int opened_ = 0;
    int shown_ = 0;
    int ran_ = 0;
    int waiting_opens_ = 0;
    int max_shown_ = 0;
    int escape_presses_ = 0;
    int newest_running_ = 0;  // the opening number of the newest running window, 0 for none
};

}  // namespace quillfen::testing
