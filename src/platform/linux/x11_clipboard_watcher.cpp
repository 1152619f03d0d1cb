#include "platform/linux/x11_clipboard_watcher.hpp"

#include "platform/linux/x11_clipboard_atoms.hpp"
#include "platform/linux/x11_reply.hpp"
#include "platform/linux/x11_selection_reader.hpp"

#include <xcb/xfixes.h>

#include <cstdlib>

namespace quillfen {

std::unique_ptr<X11ClipboardWatcher> X11ClipboardWatcher::start(const std::optional<std::string>& display_name,
                                                                std::size_t max_bytes, Clipboard::TextCallback on_change,
                                                                std::shared_ptr<const OwnSelectionWindow> own_window) {
    int screen_number = 0;
    XcbConnection connection = connect_xcb(display_name ? display_name->c_str() : nullptr, &screen_number);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return nullptr;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return nullptr;
    // The extension serves a client only once it has told its version.
    if (!own_reply(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr))) {
        return nullptr;
    }
    const std::optional<ClipboardAtoms> atoms = intern_clipboard_atoms(c);
    if (!atoms) return nullptr;
    const xcb_window_t window = create_clipboard_window(c, screen_number);
    if (window == XCB_WINDOW_NONE) return nullptr;
    // Checked, so that the watch is in place once start() returns.
    const auto error = own_reply(xcb_request_check(
        c, xcb_xfixes_select_selection_input_checked(c, window, atoms->clipboard,
                                                     XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER)));
    if (error) return nullptr;

    std::unique_ptr<X11ClipboardWatcher> watcher(new X11ClipboardWatcher(
        std::move(connection), display_name, max_bytes, std::move(on_change), std::move(own_window), xfixes->first_event));
    watcher->thread_ = std::thread([self = watcher.get()] { self->run(); });
    return watcher;
}

X11ClipboardWatcher::X11ClipboardWatcher(XcbConnection connection, const std::optional<std::string>& display_name,
                                         std::size_t max_bytes, Clipboard::TextCallback on_change,
                                         std::shared_ptr<const OwnSelectionWindow> own_window,
                                         std::uint8_t first_xfixes_event)
    : connection_(std::move(connection)),
      display_name_(display_name),
      max_bytes_(max_bytes),
      on_change_(std::move(on_change)),
      own_window_(std::move(own_window)),
      first_xfixes_event_(first_xfixes_event) {}

X11ClipboardWatcher::~X11ClipboardWatcher() {
    // Also cuts short a read in progress; the callback is never called after that.
    stop_.notify();
    if (thread_.joinable()) thread_.join();
}

std::optional<bool> X11ClipboardWatcher::new_owner_is_foreign(const xcb_generic_event_t& event) const {
    if (x11_event_type(event) != first_xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) return std::nullopt;
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    // No owner means the program that had the text has gone; there is nothing to read.
    return notify.owner != XCB_WINDOW_NONE && notify.owner != own_window_->load();
}

void X11ClipboardWatcher::run() {
    xcb_connection_t* c = connection_.get();
    const char* display = display_name_ ? display_name_->c_str() : nullptr;
    try {
        // Ends when stopped (the stop signal is never cleared) or when the connection breaks.
        while (X11Event event = next_x11_event(c, &stop_, std::nullopt)) {
            // Several changes in a row: only the last owner's text is still there to read.
            std::optional<bool> foreign = new_owner_is_foreign(*event);
            while (X11Event more = X11Event(xcb_poll_for_event(c))) {
                if (const auto next = new_owner_is_foreign(*more)) foreign = next;
            }
            if (!foreign.value_or(false)) continue;
            std::string text = read_clipboard_text(display, max_bytes_, &stop_);
            // A read cut short by the stop signal ends in "" and is not reported.
            if (!text.empty()) on_change_(std::move(text));
        }
    } catch (const std::exception&) {
        // Out of memory or a callback that threw: the watch ends.
    }
}

}  // namespace quillfen
