#pragma once

#include "platform/clipboard.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillfen {

// Plain text on the host's clipboard, through the platform's clipboard that start-up hands in.
// Stateless apart from that service; no operation raises, so a clipboard that fails can never
// take the caller down. Callable from any thread.
class ClipboardManager {
public:
    // `clipboard` may be null: then there is no clipboard ("", false, no watch).
    explicit ClipboardManager(std::unique_ptr<Clipboard> clipboard);

    // The clipboard's text; "" when it holds none or cannot be read.
    std::string get_text();

    // Puts `text` on the clipboard (an empty text empties it); false when that failed.
    bool set_text(std::string_view text);

    // Reports, on a thread of the watch's own, each new text of at most `max_bytes` bytes that
    // another program puts on the clipboard; nullptr when the clipboard cannot be watched. The
    // watch ends when the returned object is destroyed.
    std::unique_ptr<ClipboardWatch> watch(std::size_t max_bytes, Clipboard::TextCallback on_change);

private:
    std::unique_ptr<Clipboard> clipboard_;
};

}  // namespace quillfen
