#include "network/host_session/clipboard_sharing.hpp"

#include "core/clipboard/clipboard_manager.hpp"

namespace quillfen {
namespace {

// Longer host clipboard texts are not sent to the viewer.
constexpr std::size_t kMaxClipboardSyncBytes = 1024 * 1024;

}  // namespace

ClipboardSharing::ClipboardSharing(ClipboardManager& clipboard, const Permissions& permissions,
                                   PostToEngine post_to_engine, SendToViewer send_to_viewer)
    : clipboard_(clipboard),
      permissions_(permissions),
      post_to_engine_(std::move(post_to_engine)),
      send_to_viewer_(std::move(send_to_viewer)) {}

ClipboardSharing::~ClipboardSharing() { watch_.reset(); }

void ClipboardSharing::on_clipboard_sync(const Json& data) {
    if (!permissions_.clipboard) return;
    const std::string text = as_text(member_or(data, "text", ""));
    if (text.empty()) return;
    // Remembered first: the watch may report this text back as soon as it is on the clipboard.
    last_text_ = text;
    clipboard_.set_text(text);
}

void ClipboardSharing::start() {
    watch_.reset();
    sharing_ = true;
    last_text_.clear();
    follow_gate();
}

void ClipboardSharing::stop() {
    sharing_ = false;
    watch_.reset();
}

void ClipboardSharing::follow_gate() {
    if (!sharing_ || !permissions_.clipboard) {
        watch_.reset();
        return;
    }
    if (watch_) return;
    const std::uint64_t number = ++watch_number_;
    // The watch is destroyed, and its thread joined, before this object goes, so `this` holds.
    watch_ = clipboard_.watch(kMaxClipboardSyncBytes, [this, number](std::string text) {
        post_to_engine_([this, number, text = std::move(text)]() mutable { on_host_clipboard_text(number, std::move(text)); });
    });
}

void ClipboardSharing::on_host_clipboard_text(std::uint64_t watch_number, std::string text) {
    // A report that was on its way when its watch ended belongs to a pairing or setting gone by.
    if (!watch_ || watch_number != watch_number_) return;
    if (text.empty() || text.size() > kMaxClipboardSyncBytes || text == last_text_) return;
    last_text_ = text;
    Json data = Json::object();
    data["text"] = std::move(text);
    send_to_viewer_(MessageType::CLIPBOARD_SYNC, std::move(data));
}

}  // namespace quillfen
