// Input played on an X display through XTEST.
//
// Pointer: desktop pixels are root window pixels, held within the root window as it was at
// open. The wheel turns as clicks of buttons 4/5 (vertical) and 6/7 (horizontal), one per
// notch, parts of a notch carried to the next turn.
// Keys: virtual keys become the keysyms of a US keyboard, pressed on whichever key of the
// current keymap carries them; characters are typed on a spare keycode bound to the
// character's keysym. The bindings stay until the spare is needed for another character or
// the sink closes, because clients look the keysym up some time after the press arrives.
// Each call is flushed to the server without waiting for it to be played.
#include "platform/linux/input_sink_xtest.hpp"

#include "base/log.hpp"
#include "platform/linux/session_lock_loginctl.hpp"
#include "platform/linux/vk_keysyms.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_reply.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillfen {
namespace {

const Logger logger("InputSink");

constexpr xcb_keysym_t kNoSymbol = 0;
constexpr std::size_t kSpareKeycodes = 4;
// A turn of more notches than this is cut down to it: a hostile delta must not keep the
// display busy clicking for minutes.
constexpr std::int64_t kMaxNotchesPerTurn = 50;

constexpr xcb_button_t kLeftButton = 1, kMiddleButton = 2, kRightButton = 3;
constexpr xcb_button_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

std::int16_t to_int16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

// The core keyboard mapping: for each keycode from min_keycode on, `per_keycode` keysyms
// (group 1 unshifted, group 1 shifted, then further groups and levels).
class KeyboardMapping {
public:
    void load(xcb_connection_t* c, xcb_keycode_t min_keycode, xcb_keycode_t max_keycode) {
        min_ = min_keycode;
        const auto count = static_cast<std::uint8_t>(max_keycode - min_keycode + 1);
        const auto reply = own_reply(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, min_keycode, count), nullptr));
        keysyms_.clear();
        per_keycode_ = 0;
        if (!reply) return;
        per_keycode_ = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    std::size_t keycode_count() const { return per_keycode_ ? keysyms_.size() / per_keycode_ : 0; }
    xcb_keycode_t keycode_at(std::size_t index) const { return static_cast<xcb_keycode_t>(min_ + index); }

    // The keysym at `column` of `keycode`, NoSymbol outside the mapping.
    xcb_keysym_t at(xcb_keycode_t keycode, std::size_t column) const {
        if (keycode < min_ || column >= per_keycode_) return kNoSymbol;
        const std::size_t i = (keycode - min_) * per_keycode_ + column;
        return i < keysyms_.size() ? keysyms_[i] : kNoSymbol;
    }

    bool is_empty(xcb_keycode_t keycode) const {
        for (std::size_t column = 0; column < per_keycode_; ++column) {
            if (at(keycode, column) != kNoSymbol) return false;
        }
        return true;
    }

    // True when `keycode` carries nothing but `keysym`. (The server may copy a binding into
    // further columns, such as those of a second group.)
    bool carries_only(xcb_keycode_t keycode, xcb_keysym_t keysym) const {
        for (std::size_t column = 0; column < per_keycode_; ++column) {
            const xcb_keysym_t found = at(keycode, column);
            if (found != kNoSymbol && found != keysym) return false;
        }
        return true;
    }

    std::size_t per_keycode() const { return per_keycode_; }

private:
    xcb_keycode_t min_ = 0;
    std::size_t per_keycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
};

struct SpareKeycode {
    xcb_keycode_t keycode;
    xcb_keysym_t bound = kNoSymbol;
    std::uint64_t last_use = 0;
};

class XTestInputSink final : public InputSink {
public:
    XTestInputSink(XcbConnection connection, const xcb_screen_t& screen)
        : connection_(std::move(connection)),
          root_(screen.root),
          root_width_(screen.width_in_pixels),
          root_height_(screen.height_in_pixels) {
        const xcb_setup_t* setup = xcb_get_setup(connection_.get());
        min_keycode_ = setup->min_keycode;
        max_keycode_ = setup->max_keycode;
        reload_keyboard();
    }

    // Gives the spare keycodes back empty, as they were found.
    ~XTestInputSink() override {
        if (xcb_connection_has_error(connection_.get())) return;
        for (const SpareKeycode& spare : spares_) {
            if (spare.bound != kNoSymbol) bind(spare.keycode, kNoSymbol);
        }
        sync();
    }

    void move_pointer(int x, int y) override {
        if (!begin()) return;
        const int column = std::clamp(x, 0, std::max(0, root_width_ - 1));
        const int row = std::clamp(y, 0, std::max(0, root_height_ - 1));
        xcb_test_fake_input(connection_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, to_int16(column),
                            to_int16(row), 0);
        flush();
    }

    void press_button(MouseButton button, bool down) override {
        if (!begin()) return;
        const xcb_button_t x_button = button == MouseButton::right    ? kRightButton
                                      : button == MouseButton::middle ? kMiddleButton
                                                                      : kLeftButton;
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button);
        flush();
    }

    void turn_wheel(WheelAxis axis, double notches) override {
        if (!begin()) return;
        if (axis == WheelAxis::vertical) {
            click_wheel(vertical_wheel_, wheel_units(notches), kWheelUp, kWheelDown);
        } else {
            click_wheel(horizontal_wheel_, wheel_units(notches), kWheelRight, kWheelLeft);
        }
        flush();
    }

    void press_key(std::uint16_t virtual_key, bool down) override {
        if (!begin()) return;
        const xcb_keysym_t keysym = keysym_for_virtual_key(virtual_key);
        if (keysym == kNoSymbol) return;
        if (const std::optional<xcb_keycode_t> keycode = keycode_in_keymap(keysym)) {
            fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
        } else {
            // A key this keyboard lacks (say F20) goes the way of text.
            type_keysym(keysym, !down);
        }
        flush();
    }

    void type_character(char32_t code_point, bool down) override {
        if (!begin()) return;
        const xcb_keysym_t keysym = keysym_for_character(code_point);
        if (keysym == kNoSymbol) return;
        type_keysym(keysym, !down);
        flush();
    }

    bool lock_session() override { return start_session_lock(); }

private:
    // Every call starts here: false once the connection has failed.
    bool begin() {
        if (xcb_connection_has_error(connection_.get())) return false;
        take_events();
        return true;
    }

    void click_wheel(std::int64_t& carried, std::int32_t units, xcb_button_t positive, xcb_button_t negative) {
        const std::int64_t total = carried + units;
        carried = total % WHEEL_UNITS_PER_NOTCH;
        const std::int64_t notches = std::clamp<std::int64_t>(total / WHEEL_UNITS_PER_NOTCH, -kMaxNotchesPerTurn,
                                                              kMaxNotchesPerTurn);
        const xcb_button_t button = notches > 0 ? positive : negative;
        for (std::int64_t i = 0; i < std::abs(notches); ++i) {
            fake(XCB_BUTTON_PRESS, button);
            fake(XCB_BUTTON_RELEASE, button);
        }
    }

    // Keyboard.

    // The first ordinary key whose unshifted, else shifted, symbol is `keysym`.
    std::optional<xcb_keycode_t> keycode_in_keymap(xcb_keysym_t keysym) const {
        for (std::size_t column = 0; column < 2; ++column) {
            for (std::size_t i = 0; i < mapping_.keycode_count(); ++i) {
                const xcb_keycode_t keycode = mapping_.keycode_at(i);
                if (mapping_.at(keycode, column) == keysym && !is_spare(keycode)) return keycode;
            }
        }
        return std::nullopt;
    }

    // Presses (binding a spare keycode to `keysym` first) or releases the spare carrying `keysym`.
    void type_keysym(xcb_keysym_t keysym, bool release) {
        auto spare =
            std::find_if(spares_.begin(), spares_.end(), [keysym](const auto& s) { return s.bound == keysym; });
        if (spare == spares_.end()) {
            // Nothing to release on a key that never went down.
            if (release || spares_.empty()) return;
            spare = std::min_element(spares_.begin(), spares_.end(),
                                     [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
            bind(spare->keycode, keysym);
            spare->bound = keysym;
        }
        spare->last_use = ++uses_;
        fake(release ? XCB_KEY_RELEASE : XCB_KEY_PRESS, spare->keycode);
    }

    bool is_spare(xcb_keycode_t keycode) const {
        return std::any_of(spares_.begin(), spares_.end(), [keycode](const auto& s) { return s.keycode == keycode; });
    }

    void bind(xcb_keycode_t keycode, xcb_keysym_t keysym) {
        const xcb_keysym_t both_levels[2] = {keysym, keysym};
        xcb_change_keyboard_mapping(connection_.get(), 1, keycode, 2, both_levels);
    }

    // Reads the keymap and keeps the spare keycodes that are still ours: empty, or carrying
    // just what we bound. Someone loading a new keymap may have given them real keys.
    void reload_keyboard() {
        xcb_connection_t* c = connection_.get();
        mapping_.load(c, min_keycode_, max_keycode_);
        std::erase_if(spares_, [this](const SpareKeycode& s) {
            return !mapping_.carries_only(s.keycode, s.bound);
        });
        for (SpareKeycode& spare : spares_) {
            if (mapping_.is_empty(spare.keycode)) spare.bound = kNoSymbol;
        }
        const std::vector<xcb_keycode_t> modifiers = modifier_keycodes();
        // Prefer the highest codes, which keyboards are least likely to use.
        for (std::size_t i = mapping_.keycode_count(); i-- > 0 && spares_.size() < kSpareKeycodes;) {
            const xcb_keycode_t keycode = mapping_.keycode_at(i);
            if (!mapping_.is_empty(keycode) || is_spare(keycode)) continue;
            if (std::find(modifiers.begin(), modifiers.end(), keycode) != modifiers.end()) continue;
            spares_.push_back({keycode});
        }
        if (spares_.empty() && !told_no_spare_) {
            logger.warning("No free keycode on this keyboard: characters without a key of their own cannot be typed");
            told_no_spare_ = true;
        }
    }

    std::vector<xcb_keycode_t> modifier_keycodes() {
        xcb_connection_t* c = connection_.get();
        const auto reply = own_reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (!reply) return {};
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        return {codes, codes + xcb_get_modifier_mapping_keycodes_length(reply.get())};
    }

    // Reads what the server sent on its own: keymap changes (ours included) mean reading the
    // keymap again; errors of our requests have nothing left to act on.
    void take_events() {
        bool keymap_changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
            if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
                keymap_changed = keymap_changed || notify->request == XCB_MAPPING_KEYBOARD;
            }
            std::free(event);
        }
        if (keymap_changed) reload_keyboard();
    }

    // Requests.

    void fake(std::uint8_t type, std::uint8_t detail) {
        xcb_test_fake_input(connection_.get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    // Hands the requests to the server without waiting for it: XTEST plays them in order.
    void flush() { xcb_flush(connection_.get()); }

    void sync() {
        xcb_connection_t* c = connection_.get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    XcbConnection connection_;
    xcb_window_t root_;
    int root_width_;
    int root_height_;
    xcb_keycode_t min_keycode_ = 8;
    xcb_keycode_t max_keycode_ = 255;
    KeyboardMapping mapping_;
    std::vector<SpareKeycode> spares_;
    std::uint64_t uses_ = 0;
    bool told_no_spare_ = false;
    std::int64_t vertical_wheel_ = 0;
    std::int64_t horizontal_wheel_ = 0;
};

}  // namespace

std::unique_ptr<InputSink> open_input_sink_xtest(const char* display_name) {
    int screen_number = 0;
    XcbConnection connection = connect_xcb(display_name, &screen_number);
    if (xcb_connection_has_error(connection.get())) return nullptr;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xcb_test_id);
    const xcb_screen_t* screen = screen_of(connection.get(), screen_number);
    if (!xtest || !xtest->present || !screen) return nullptr;
    return std::make_unique<XTestInputSink>(std::move(connection), *screen);
}

}  // namespace quillfen
