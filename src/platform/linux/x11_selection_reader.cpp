#include "platform/linux/x11_selection_reader.hpp"

#include "platform/linux/x11_clipboard_atoms.hpp"
#include "platform/linux/x11_connection.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An owner answers a request at once; one that takes longer is hung or gone.
constexpr auto kAnswerTime = 1s;
constexpr auto kTransferTime = 10s;

struct Answer {
    enum class Outcome { text, refused, failed } outcome = Outcome::failed;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
};

// One conversion of the clipboard at a time, delivered to our own window's transfer property.
class SelectionReader {
public:
    SelectionReader(xcb_connection_t* connection, xcb_window_t window, const ClipboardAtoms& atoms, std::size_t max_bytes,
                    const WakeSignal* stop)
        : c_(connection), window_(window), atoms_(atoms), max_bytes_(max_bytes), stop_(stop) {}

    Answer convert(xcb_atom_t target) {
        xcb_convert_selection(c_, window_, atoms_.clipboard, target, atoms_.transfer, XCB_CURRENT_TIME);
        const auto deadline = Clock::now() + kAnswerTime;
        for (;;) {
            const X11Event event = next_x11_event(c_, stop_, deadline);
            if (!event) return {};
            if (x11_event_type(*event) != XCB_SELECTION_NOTIFY) continue;
            const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify.requestor != window_ || notify.selection != atoms_.clipboard || notify.target != target) continue;
            if (notify.property == XCB_ATOM_NONE) return {Answer::Outcome::refused, XCB_ATOM_NONE, {}};
            return read_answer();
        }
    }

private:
    Answer read_answer() {
        // First only the type and size, so an oversized text is never fetched.
        const auto head = own_reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (!head) return {};
        if (head->type == atoms_.incr) return read_incrementally();
        if (head->format != 8 || head->bytes_after > max_bytes_) return discard();
        const auto whole = own_reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, units_for(head->bytes_after)),
            nullptr));
        if (!whole) return {};
        const auto* value = static_cast<const char*>(xcb_get_property_value(whole.get()));
        return {Answer::Outcome::text, whole->type,
                std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(whole.get())))};
    }

    // The owner writes the text piece by piece, each after we deleted the one before; an empty
    // piece ends it. A text that turns out too long is still taken to its end, unread: an owner
    // left in the middle of a transfer (xclip is one) answers nobody else until it gives up.
    Answer read_incrementally() {
        xcb_delete_property(c_, window_, atoms_.transfer);
        Answer answer{Answer::Outcome::text, XCB_ATOM_NONE, {}};
        bool oversized = false;
        const auto transfer_deadline = Clock::now() + kTransferTime;
        for (;;) {
            const X11Event event = next_x11_event(c_, stop_, std::min(Clock::now() + kAnswerTime, transfer_deadline));
            if (!event) return {};
            if (x11_event_type(*event) != XCB_PROPERTY_NOTIFY) continue;
            const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change.window != window_ || change.atom != atoms_.transfer || change.state != XCB_PROPERTY_NEW_VALUE) continue;

            if (oversized) {
                if (!skip_piece()) return {};
                continue;
            }
            const std::size_t room = max_bytes_ - answer.bytes.size();
            // One unit more than there is room for shows a piece that does not fit.
            const auto piece = own_reply(xcb_get_property_reply(
                c_, xcb_get_property(c_, 1, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, units_for(room) + 1), nullptr));
            if (!piece || (piece->format != 8 && piece->value_len != 0)) return discard();
            const auto length = static_cast<std::size_t>(xcb_get_property_value_length(piece.get()));
            if (piece->bytes_after > 0 || length > room) {
                oversized = true;
                answer = {};
                // What was left unread keeps the property; deleting it asks for the next piece.
                if (piece->bytes_after > 0) xcb_delete_property(c_, window_, atoms_.transfer);
                xcb_flush(c_);
                continue;
            }
            if (length == 0) return answer;
            answer.type = piece->type;
            answer.bytes.append(static_cast<const char*>(xcb_get_property_value(piece.get())), length);
        }
    }

    // Asks for the next piece without fetching this one; false once the empty last piece came.
    bool skip_piece() {
        const auto head = own_reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (!head) return false;
        xcb_delete_property(c_, window_, atoms_.transfer);
        xcb_flush(c_);
        return head->bytes_after > 0;
    }

    Answer discard() {
        xcb_delete_property(c_, window_, atoms_.transfer);
        return {};
    }

    // Property lengths count 32-bit units.
    static std::uint32_t units_for(std::size_t bytes) {
        return static_cast<std::uint32_t>(std::min<std::size_t>((bytes + 3) / 4, std::numeric_limits<std::uint32_t>::max() - 1));
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    ClipboardAtoms atoms_;
    std::size_t max_bytes_;
    const WakeSignal* stop_;
};

std::string as_utf8(const Answer& answer) {
    return answer.type == XCB_ATOM_STRING ? latin1_to_utf8(answer.bytes) : answer.bytes;
}

}  // namespace

std::string read_clipboard_text(const char* display_name, std::size_t max_bytes, const WakeSignal* stop) {
    int screen_number = 0;
    const XcbConnection connection = connect_xcb(display_name, &screen_number);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return "";
    const std::optional<ClipboardAtoms> atoms = intern_clipboard_atoms(c);
    if (!atoms) return "";
    const auto owner =
        own_reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms->clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return "";
    const xcb_window_t window = create_clipboard_window(c, screen_number);
    if (window == XCB_WINDOW_NONE) return "";

    SelectionReader reader(c, window, *atoms, max_bytes, stop);
    Answer answer = reader.convert(atoms->utf8_string);
    // Older programs only speak Latin-1.
    if (answer.outcome == Answer::Outcome::refused) answer = reader.convert(XCB_ATOM_STRING);
    if (answer.outcome != Answer::Outcome::text) return "";
    std::string text = as_utf8(answer);
    return text.size() <= max_bytes ? text : "";
}

}  // namespace quillfen
