#pragma once

#include "base/json.hpp"
#include "core/config/permissions.hpp"
#include "core/protocol/message_type.hpp"
#include "platform/clipboard.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen {

class ClipboardManager;

// Clipboard text between host and viewer: the viewer's CLIPBOARD_SYNC onto the host's
// clipboard, and, while a viewer is paired and allow_clipboard is on, what other programs copy
// on the host back to the viewer. A text that travelled one way is not sent back. Engine thread
// only; the watch reports on a thread of its own, which `post_to_engine` hands to the engine.
class ClipboardSharing {
public:
    using PostToEngine = std::function<void(std::function<void()> task)>;
    using SendToViewer = std::function<void(MessageType type, Json data)>;

    // `permissions` is the engine's copy of the gates, read for every packet and report.
    ClipboardSharing(ClipboardManager& clipboard, const Permissions& permissions, PostToEngine post_to_engine,
                     SendToViewer send_to_viewer);
    // Ends the watch; its thread is joined, so no report reaches this object afterwards.
    ~ClipboardSharing();
    ClipboardSharing(const ClipboardSharing&) = delete;
    ClipboardSharing& operator=(const ClipboardSharing&) = delete;

    // CLIPBOARD_SYNC from the viewer: a text that is not empty goes on the host's clipboard.
    void on_clipboard_sync(const Json& data);
    // A viewer paired: the host's copies go to it from now on, with a watch of its own.
    void start();
    // The viewer left or the connection ended.
    void stop();
    // The gates changed: the watch starts or ends with allow_clipboard.
    void follow_gate();

private:
    void on_host_clipboard_text(std::uint64_t watch_number, std::string text);

    ClipboardManager& clipboard_;
    const Permissions& permissions_;
    PostToEngine post_to_engine_;
    SendToViewer send_to_viewer_;
    bool sharing_ = false;  // between start() and stop()
    // The number tells a report of an ended watch from one of the current watch.
    std::unique_ptr<ClipboardWatch> watch_;
    std::uint64_t watch_number_ = 0;
    // The last text that travelled between host and viewer, either way.
    std::string last_text_;
};

}  // namespace quillfen
