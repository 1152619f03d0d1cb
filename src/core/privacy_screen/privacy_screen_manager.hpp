#pragma once

#include "core/privacy_screen/privacy_control.hpp"
#include "platform/privacy_overlay.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillfen {

// The black privacy screen that hides the host's desktop during a remote session. Each
// enable() starts a window thread of its own, which opens the overlay window through the
// platform service and runs its event loop; disable() posts a destroy request to that loop.
// enable/disable/toggle may be called from any thread (the engine's, and the window thread
// itself when Escape is pressed). Failures to show the window are printed to standard output
// as "[PrivacyScreen] Window error: {error}" and leave the screen inactive.
class PrivacyScreenManager final : public PrivacyControl {
public:
    // Start-up makes one with the platform's overlay and hands it on. `overlay` may be null
    // (every window then fails).
    explicit PrivacyScreenManager(std::unique_ptr<PrivacyOverlay> overlay);
    // Disables and waits until every window thread has ended.
    ~PrivacyScreenManager() override;
    PrivacyScreenManager(const PrivacyScreenManager&) = delete;
    PrivacyScreenManager& operator=(const PrivacyScreenManager&) = delete;

    // Shows the screen unless it is wanted already; the window appears a moment later.
    void enable() override;
    // Removes the screen when it is wanted; does nothing otherwise.
    void disable() override;
    // disable() when active, else enable(); returns whether the screen is now wanted.
    bool toggle() override;

    // Whether the screen is wanted: true from enable() until disable(), Escape, or the end
    // of the window thread (a window that could not be made).
    bool is_active() const override;

    void set_on_change(std::function<void()> listener) override;

private:
    using Claim = std::uint64_t;
    static constexpr Claim kNoClaim = 0;

    // Shows the screen, removes it, or (empty) switches it; tells the listener when that changed
    // anything. Returns whether the screen is now wanted.
    bool _switch_to(std::optional<bool> wanted);
    void _enable_locked();
    void _disable_locked();
    void _run_window_thread(Claim claim);
    // True when `claim` still holds the screen and now owns `window` as the overlay.
    bool _adopt_window(Claim claim, PrivacyOverlayWindow* window);
    // True when the screen went inactive with it.
    bool _finish_window_thread(Claim claim);
    // Tells the listener; called without mutex_ held.
    void _notify_change();
    static void _report(const char* error);

    std::unique_ptr<PrivacyOverlay> overlay_factory_;

    // One lock for is_active, the current claim and the overlay, so that a quick disable and
    // enable never leave a window on screen that the manager no longer knows.
    mutable std::mutex mutex_;
    bool is_active_ = false;
    // The current window thread's claim: a number that each enable() draws anew; kNoClaim
    // when no thread is current.
    Claim current_claim_ = kNoClaim;
    Claim last_claim_ = kNoClaim;
    // The current thread's window while it is shown; owned by that thread, which forgets it
    // here (under the lock) before destroying it.
    PrivacyOverlayWindow* overlay_ = nullptr;
    // Window threads that have not finished yet, so that destruction can wait for them.
    int running_threads_ = 0;
    std::condition_variable threads_done_;

    // Held while the listener runs, so that replacing it waits for a call under way.
    std::mutex listener_mutex_;
    std::function<void()> on_change_;
};

}  // namespace quillfen
