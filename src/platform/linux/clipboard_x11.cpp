/*
 * Puts reading, owning and watching the X11 selection behind one Clipboard object. The owner is
 * started by the first set_text() and kept for later ones, while its window id sits in a shared
 * object that is also handed to each watcher. A std::exception from a helper becomes the
 * operation's own failure value: an empty text, false or nullptr.
 */
#include "platform/linux/clipboard_x11.hpp"

#include "platform/linux/x11_clipboard_watcher.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_selection_owner.hpp"
#include "platform/linux/x11_selection_reader.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace quillfen {
namespace {

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(const char* display_name) {
        // A null name must not reach std::string; it stays nullopt, and display() passes it on as
        // null again.
        if (display_name) display_name_ = display_name;
    }

    std::string get_text() override {
        try {
            return read_clipboard_text(display(), kMaxClipboardTextBytes, nullptr);
        } catch (const std::exception&) {
            return "";
        }
    }

    bool set_text(std::string_view text) override {
        try {
            std::lock_guard lock(owner_mutex_);
            // The owner's thread ends when its connection breaks; a new one may reach the display again.
            if (!owner_ || !owner_->running()) {
                // The old owner is gone before its successor starts. If the start fails, owner_
                // stays null and the next call tries again.
                owner_.reset();
                owner_ = X11SelectionOwner::start(display());
                if (!owner_) return false;
                // Published before the offer, so that the new window is already known when its
                // text reaches the clipboard.
                own_window_->store(owner_->window());
            }
            return owner_->offer(std::string(text));
        } catch (const std::exception&) {
            return false;
        }
    }

    std::unique_ptr<ClipboardWatch> watch(std::size_t max_bytes, TextCallback on_change) override {
        try {
            return X11ClipboardWatcher::start(display_name_, max_bytes, std::move(on_change), own_window_);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    const char* display() const { return display_name_ ? display_name_->c_str() : nullptr; }

    std::optional<std::string> display_name_;
    std::shared_ptr<OwnSelectionWindow> own_window_ = std::make_shared<OwnSelectionWindow>(XCB_WINDOW_NONE);
    // One offer at a time, so each set_text() learns whether its own text was taken.
    std::mutex owner_mutex_;
    std::unique_ptr<X11SelectionOwner> owner_;
};

}  // namespace

std::unique_ptr<Clipboard> open_clipboard_x11(const char* display_name) {
    // This connection only tests that the display answers, and is closed on return.
    const XcbConnection probe = connect_xcb(display_name, nullptr);
    if (xcb_connection_has_error(probe.get())) return nullptr;
    return std::make_unique<X11Clipboard>(display_name);
}

}  // namespace quillfen
