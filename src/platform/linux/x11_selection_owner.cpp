/*
 * Owns the clipboard on a thread and connection of its own and answers other programs that ask for
 * its text. offer() leaves the text under mutex_, wakes the thread and waits; run() then asks the
 * server for a timestamp, on_timestamp() takes the selection with it, and answer_offer() releases
 * the waiting caller. From then on on_request() and serve() hand out text_ until another program
 * takes over. The pending text, the offer counters and the stop and end flags are shared under
 * mutex_; the served text and the ownership state are touched here on the thread alone.
 */
#include "platform/linux/x11_selection_owner.hpp"

#include "platform/clipboard.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace quillfen {
namespace {

using namespace std::chrono_literals;

// Taking the selection is two round trips to the server; one that takes longer is gone.
constexpr auto kOfferTimeout = 2s;
// The fixed part of a ChangeProperty request, before its data.
constexpr std::size_t kChangePropertyHeaderBytes = 24;

// The largest text one ChangeProperty request can carry, in bytes: a limit of 65535 units gives
// 262140 - 24 = 262116.
std::size_t max_property_bytes(xcb_connection_t* connection) {
    // In 32-bit units; BIG-REQUESTS raises it when the server has it.
    const std::size_t request_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
    return request_bytes > kChangePropertyHeaderBytes ? request_bytes - kChangePropertyHeaderBytes : 0;
}

}  // namespace

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::start(const char* display_name) {
    int screen_number = 0;
    XcbConnection connection = connect_xcb(display_name, &screen_number);
    if (xcb_connection_has_error(connection.get())) return nullptr;
    const std::optional<ClipboardAtoms> atoms = intern_clipboard_atoms(connection.get());
    if (!atoms) return nullptr;
    const xcb_window_t window = create_clipboard_window(connection.get(), screen_number);
    if (window == XCB_WINDOW_NONE) return nullptr;
    std::unique_ptr<X11SelectionOwner> owner(new X11SelectionOwner(std::move(connection), window, *atoms));
    owner->thread_ = std::thread([self = owner.get()] { self->run(); });
    return owner;
}

X11SelectionOwner::X11SelectionOwner(XcbConnection connection, xcb_window_t window, const ClipboardAtoms& atoms)
    : connection_(std::move(connection)),
      window_(window),
      atoms_(atoms),
      max_text_bytes_(std::min(kMaxClipboardTextBytes, max_property_bytes(connection_.get()))) {}

X11SelectionOwner::~X11SelectionOwner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify();
    if (thread_.joinable()) thread_.join();
}

bool X11SelectionOwner::offer(std::string text) {
    // serve() sends a text as a single property, so a larger one cannot be delivered. The Latin-1
    // form is never longer than the UTF-8 one, so this check covers both.
    if (text.size() > max_text_bytes_) return false;
    std::unique_lock lock(mutex_);
    if (ended_) return false;
    pending_text_ = std::move(text);
    // Numbered so that overlapping offers can be told apart: if offer 2 replaces offer 1 before
    // the thread picks it up, answering 2 satisfies both waits, and both get 2's result.
    const std::uint64_t offer = ++offers_made_;
    wake_.notify();
    const bool answered =
        answered_.wait_for(lock, kOfferTimeout, [&] { return offers_answered_ >= offer || ended_; });
    return answered && offers_answered_ >= offer && last_offer_owned_;
}

bool X11SelectionOwner::running() const {
    std::lock_guard lock(mutex_);
    return !ended_;
}

void X11SelectionOwner::run() {
    xcb_connection_t* c = connection_.get();
    try {
        for (;;) {
            if (const X11Event event = next_x11_event(c, &wake_, std::nullopt)) {
                switch (x11_event_type(*event)) {
                    case XCB_PROPERTY_NOTIFY: {
                        const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                        // Without the last test a second notification would find no text to take:
                        // two offers in quick succession may append twice, yet the first timestamp
                        // already uses the newer text.
                        if (change.window == window_ && change.atom == atoms_.transfer &&
                            change.state == XCB_PROPERTY_NEW_VALUE && awaiting_timestamp_) {
                            on_timestamp(change.time);
                        }
                        break;
                    }
                    case XCB_SELECTION_REQUEST:
                        on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
                        break;
                    case XCB_SELECTION_CLEAR:
                        // Another program took the clipboard: its text is no longer ours to hand out.
                        if (reinterpret_cast<const xcb_selection_clear_event_t*>(event.get())->selection == atoms_.clipboard) {
                            owns_ = false;
                            // Swapping with an empty string gives the memory back, which clear()
                            // need not do.
                            std::string().swap(text_);
                        }
                        break;
                    default:
                        break;
                }
                continue;
            }
            // Cleared before the shared state is read: an offer made after this line leaves the
            // signal set and ends the next wait. The other way round its wake-up could be lost.
            wake_.clear();
            if (xcb_connection_has_error(c)) break;
            std::unique_lock lock(mutex_);
            if (stopping_) break;
            if (pending_text_) {
                awaiting_timestamp_ = std::move(pending_text_);
                // A moved-from optional still counts as full, so without this the same offer would
                // be taken up again.
                pending_text_.reset();
                awaiting_offer_ = offers_made_;
                lock.unlock();
                take_offer();
            }
        }
    } catch (const std::exception&) {
        // Out of memory: the clipboard ends here, and offers fail from now on.
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    answered_.notify_all();
}

// Taking a selection needs the server's time, which only an event carries: an empty append to
// our own property brings a PropertyNotify with it.
void X11SelectionOwner::take_offer() {
    xcb_change_property(connection_.get(), XCB_PROP_MODE_APPEND, window_, atoms_.transfer, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
}

void X11SelectionOwner::on_timestamp(xcb_timestamp_t time) {
    xcb_connection_t* c = connection_.get();
    text_ = std::move(*awaiting_timestamp_);
    awaiting_timestamp_.reset();
    xcb_set_selection_owner(c, window_, atoms_.clipboard, time);
    // The server ignores a request whose time is older than the selection's last change, so the
    // outcome is asked for, not assumed.
    const auto owner = own_reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    owns_ = owner && owner->owner == window_;
    owned_since_ = time;
    if (!owns_) std::string().swap(text_);
    answer_offer(owns_);
}

void X11SelectionOwner::answer_offer(bool owned) {
    {
        std::lock_guard lock(mutex_);
        offers_answered_ = std::max(offers_answered_, awaiting_offer_);
        last_offer_owned_ = owned;
    }
    answered_.notify_all();
}

void X11SelectionOwner::on_request(const xcb_selection_request_event_t& request) {
    // Clients older than ICCCM 2 name no property: the target's name serves as one.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    // A request from before we took the selection asks about someone else's text.
    const bool current = request.time == XCB_CURRENT_TIME || x11_time_not_before(request.time, owned_since_);
    // serve() writes the property before the notification below is sent, so the data is in place
    // when the requestor hears of it. The time test survives a clock wrap: a request at 5 against
    // ownership since 0xFFFFFFF0 differs by 21 and is accepted.
    const bool served = owns_ && request.selection == atoms_.clipboard && current && serve(request, property);

    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = served ? property : xcb_atom_t{XCB_ATOM_NONE};
    // An X event is 32 bytes on the wire and xcb_send_event reads that many; the struct is
    // shorter, so it is copied into a zeroed buffer.
    std::array<char, 32> event{};
    static_assert(sizeof notify <= event.size());
    std::memcpy(event.data(), &notify, sizeof notify);
    xcb_send_event(connection_.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.data());
}

bool X11SelectionOwner::serve(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    const xcb_window_t to = request.requestor;
    const xcb_atom_t target = request.target;
    if (target == atoms_.targets) {
        const std::array<xcb_atom_t, 5> targets = {atoms_.targets, atoms_.timestamp, atoms_.utf8_string, atoms_.text,
                                                   XCB_ATOM_STRING};
        put_property(to, property, XCB_ATOM_ATOM, 32, targets.size(), targets.data());
    } else if (target == atoms_.timestamp) {
        put_property(to, property, XCB_ATOM_INTEGER, 32, 1, &owned_since_);
    } else if (target == atoms_.utf8_string || target == atoms_.text) {
        // TEXT lets the owner choose the encoding, so the reply's type names UTF8_STRING.
        put_property(to, property, atoms_.utf8_string, 8, text_.size(), text_.data());
    } else if (target == XCB_ATOM_STRING) {
        const std::string latin1 = utf8_to_latin1(text_);
        put_property(to, property, XCB_ATOM_STRING, 8, latin1.size(), latin1.data());
    } else {
        return false;  // MULTIPLE and other formats are not offered
    }
    return true;
}

// `length` counts items of `format` bits, not bytes: five 32-bit atoms are 5, a text is its byte
// count. The request is flushed at the latest when the thread next waits for an event.
void X11SelectionOwner::put_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                                     std::size_t length, const void* data) {
    // A requestor that has gone meanwhile makes this fail with an error event, which is ignored.
    xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(length), data);
}

}  // namespace quillfen
