#pragma once

#include "platform/clipboard.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_event_wait.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quillfen {

// The window through which this process owns the clipboard (XCB_WINDOW_NONE before it ever
// did), shared by a clipboard and its watches.
using OwnSelectionWindow = std::atomic<xcb_window_t>;

// Watches the CLIPBOARD selection through XFixes: the server tells its thread, with its own
// connection, each time the selection gets a new owner; the thread then reads the new text
// on a connection of its own and reports it, unless the new owner is `own_window`.
class X11ClipboardWatcher final : public ClipboardWatch {
public:
    // nullptr when the display cannot be reached or lacks the XFixes extension.
    static std::unique_ptr<X11ClipboardWatcher> start(const std::optional<std::string>& display_name,
                                                      std::size_t max_bytes, Clipboard::TextCallback on_change,
                                                      std::shared_ptr<const OwnSelectionWindow> own_window);
    ~X11ClipboardWatcher() override;

private:
    X11ClipboardWatcher(XcbConnection connection, const std::optional<std::string>& display_name, std::size_t max_bytes,
                        Clipboard::TextCallback on_change, std::shared_ptr<const OwnSelectionWindow> own_window,
                        std::uint8_t first_xfixes_event);
    void run();
    // For an event that reports a new owner: whether that owner is another program.
    std::optional<bool> new_owner_is_foreign(const xcb_generic_event_t& event) const;

    XcbConnection connection_;
    const std::optional<std::string> display_name_;
    const std::size_t max_bytes_;
    const Clipboard::TextCallback on_change_;
    const std::shared_ptr<const OwnSelectionWindow> own_window_;
    const std::uint8_t first_xfixes_event_;
    WakeSignal stop_;
    std::thread thread_;
};

}  // namespace quillfen
