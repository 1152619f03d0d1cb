/*
 * Passes each call on to the platform's clipboard and turns a missing one, or a std::exception
 * thrown by it, into an empty text, false or a null watch.
 */
#include "core/clipboard/clipboard_manager.hpp"

#include <exception>

namespace quillfen {

ClipboardManager::ClipboardManager(std::unique_ptr<Clipboard> clipboard) : clipboard_(std::move(clipboard)) {}

std::string ClipboardManager::get_text() {
    if (!clipboard_) return "";
    try {
        return clipboard_->get_text();
    } catch (const std::exception&) {
        // The caller can't tell a failed read from a clipboard without text.
        return "";
    }
}

bool ClipboardManager::set_text(std::string_view text) {
    if (!clipboard_) return false;
    try {
        return clipboard_->set_text(text);
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<ClipboardWatch> ClipboardManager::watch(std::size_t max_bytes, Clipboard::TextCallback on_change) {
    if (!clipboard_) return nullptr;
    try {
        return clipboard_->watch(max_bytes, std::move(on_change));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quillfen
