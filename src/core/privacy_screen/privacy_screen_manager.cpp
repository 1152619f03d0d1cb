#include "core/privacy_screen/privacy_screen_manager.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace quillfen {
PrivacyScreenManager::PrivacyScreenManager(std::unique_ptr<PrivacyOverlay> overlay)
    : overlay_factory_(std::move(overlay)) {}

PrivacyScreenManager::~PrivacyScreenManager() {
    std::unique_lock lock(mutex_);
    _disable_locked();
    threads_done_.wait(lock, [this] { return running_threads_ == 0; });
}

void PrivacyScreenManager::enable() { _switch_to(true); }

void PrivacyScreenManager::disable() { _switch_to(false); }

bool PrivacyScreenManager::toggle() { return _switch_to(std::nullopt); }

bool PrivacyScreenManager::_switch_to(std::optional<bool> wanted) {
    bool changed = false;
    bool now_active = false;
    {
        std::lock_guard lock(mutex_);
        const bool was_active = is_active_;
        if (wanted.value_or(!was_active)) {
            _enable_locked();
        } else {
            _disable_locked();
        }
        now_active = is_active_;
        changed = now_active != was_active;
    }
    if (changed) _notify_change();
    return now_active;
}

void PrivacyScreenManager::set_on_change(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    on_change_ = std::move(listener);
}

void PrivacyScreenManager::_notify_change() {
    std::lock_guard lock(listener_mutex_);
    if (on_change_) on_change_();
}

bool PrivacyScreenManager::is_active() const {
    std::lock_guard lock(mutex_);
    return is_active_;
}

void PrivacyScreenManager::_enable_locked() {
    if (is_active_) return;
    const Claim claim = ++last_claim_;
    // Count the thread before it exists, so that destruction cannot miss it.
    ++running_threads_;
    try {
        std::thread([this, claim] { _run_window_thread(claim); }).detach();
    } catch (const std::system_error& error) {
        --running_threads_;
        _report(error.what());
        return;
    }
    is_active_ = true;
    current_claim_ = claim;
}

void PrivacyScreenManager::_disable_locked() {
    if (!is_active_) return;
    is_active_ = false;
    current_claim_ = kNoClaim;
    if (overlay_) {
        overlay_->request_close();
        overlay_ = nullptr;
    }
}

void PrivacyScreenManager::_run_window_thread(Claim claim) {
    // Declared outside the try block: the window must outlive the claim (until then other
    // threads may post requests to it), also when run() throws.
    std::unique_ptr<PrivacyOverlayWindow> window;
    try {
        if (!overlay_factory_) throw std::runtime_error("no privacy overlay is available on this system");
        window = overlay_factory_->open_window([this] { disable(); });
        // A window whose claim ended while it was being built is destroyed at once, unseen.
        if (_adopt_window(claim, window.get())) window->run();
    } catch (const std::exception& error) {
        _report(error.what());
    }
    const bool went_inactive = _finish_window_thread(claim);
    window.reset();
    if (went_inactive) _notify_change();

    std::lock_guard lock(mutex_);
    // Notified under the lock: a destructor woken by it cannot run before this thread has
    // let go of the manager.
    if (--running_threads_ == 0) threads_done_.notify_all();
}

bool PrivacyScreenManager::_adopt_window(Claim claim, PrivacyOverlayWindow* window) {
    std::lock_guard lock(mutex_);
    if (current_claim_ != claim) return false;
    overlay_ = window;
    return true;
}

bool PrivacyScreenManager::_finish_window_thread(Claim claim) {
    std::lock_guard lock(mutex_);
    // A later enable() owns the screen now; leave its state alone.
    if (current_claim_ != claim) return false;
    is_active_ = false;
    current_claim_ = kNoClaim;
    overlay_ = nullptr;
    return true;
}

void PrivacyScreenManager::_report(const char* error) {
    std::cout << "[PrivacyScreen] Window error: " << error << std::endl;
}

}  // namespace quillfen
