#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillfen {

// Clipboard texts longer than this many bytes of UTF-8 are neither read nor served.
inline constexpr std::size_t kMaxClipboardTextBytes = 16 * 1024 * 1024;

// A running watch of the clipboard. Destroying it stops the watch: once the destructor has
// returned, its callback is not running and is never called again. It must not be destroyed
// from inside its own callback.
class ClipboardWatch {
public:
    virtual ~ClipboardWatch() = default;
};

// The desktop's clipboard, as plain text in UTF-8. All operations may be called from any
// thread and never throw.
class Clipboard {
public:
    // Called on a thread of the watch's own with the text another program put on the clipboard.
    using TextCallback = std::function<void(std::string text)>;

    virtual ~Clipboard() = default;

    // The clipboard's text; "" when it holds none, when it cannot be read within a short time or
    // when the text is longer than kMaxClipboardTextBytes.
    virtual std::string get_text() = 0;

    // Makes `text` the clipboard's content for every program; false when the clipboard cannot
    // be taken or the text is too long to hand out (over kMaxClipboardTextBytes, or on X11 over
    // what one request to the server can carry).
    virtual bool set_text(std::string_view text) = 0;

    // Starts watching: `on_change` gets each new non-empty text that another program puts on
    // the clipboard, at most `max_bytes` long (a longer one is skipped without being read
    // whole). Text put there by set_text() of this clipboard is not reported. No polling: the
    // watch sleeps until the platform reports a change. nullptr when the clipboard cannot be
    // watched (no display).
    virtual std::unique_ptr<ClipboardWatch> watch(std::size_t max_bytes, TextCallback on_change) = 0;
};

// The clipboard of this machine's desktop. Never nullptr: without a desktop to reach,
// get_text() answers "", set_text() false and watch() nullptr.
std::unique_ptr<Clipboard> make_clipboard();

}  // namespace quillfen
