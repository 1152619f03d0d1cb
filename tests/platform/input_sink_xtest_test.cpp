// The X input sink on a private Xvfb: where the pointer lands, which buttons and keys a window
// receives, and the keymap it leaves behind.
#include "platform/linux/input_sink_xtest.hpp"

#include "core/input_handler/input_injector.hpp"
#include "platform/virtual_keys.hpp"

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/xvfb_display.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillfen {
namespace {

using testing::eventually;
using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The test's own client of the display: reads the pointer, owns a window that takes every
// button and key, and reads the keymap.
class Observer {
public:
    explicit Observer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Observer() { xcb_disconnect(c_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    std::pair<int, int> pointer() {
        auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr);
        const std::pair<int, int> at{reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    }

    // A window over the whole screen that has the keyboard focus.
    void open_window() {
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    struct Event {
        std::uint8_t type;
        std::uint8_t detail;  // button or keycode
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The button and key events that reached the window so far. Events the server made are
    // sent ahead of the reply to a later request, so one round trip brings in all it has made.
    std::vector<Event> events() {
        sync();
        std::vector<Event> seen;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_KEY_PRESS ||
                type == XCB_KEY_RELEASE) {
                seen.push_back({type, reinterpret_cast<xcb_key_press_event_t*>(event)->detail});
            }
            std::free(event);
        }
        return seen;
    }

    // The keysyms of `keycode` in the first two columns (unshifted, shifted).
    std::pair<xcb_keysym_t, xcb_keysym_t> keysyms(xcb_keycode_t keycode) {
        auto* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, keycode, 1), nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const std::pair<xcb_keysym_t, xcb_keysym_t> both{syms[0], reply->keysyms_per_keycode > 1 ? syms[1] : 0};
        std::free(reply);
        return both;
    }

    bool is_empty(xcb_keycode_t keycode) { return keysyms(keycode) == std::pair<xcb_keysym_t, xcb_keysym_t>{0, 0}; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
};

class SinkOnXvfb : public ::testing::Test {
protected:
    XvfbDisplay display{XvfbDisplay::Options{kWidth, kHeight, {}}};
    Observer observer{display.name()};
    std::unique_ptr<InputSink> sink = open_input_sink_xtest(display.name().c_str());

    void SetUp() override { ASSERT_NE(sink, nullptr); }

    // The sink does not wait for the server to play its input, so the test waits for what it
    // expects. This waits until the server has played all the sink sent so far: it plays one
    // client's requests in order, so once a marking pointer move has arrived, so has all
    // before it.
    void wait_played() {
        marker_ = marker_ == std::pair{1, 1} ? std::pair{2, 2} : std::pair{1, 1};
        sink->move_pointer(marker_.first, marker_.second);
        ASSERT_TRUE(eventually([&] { return observer.pointer() == marker_; })) << "the sink's input never arrived";
    }

    // The events the window has received once the sink's input has been played.
    std::vector<Observer::Event> played_events() {
        wait_played();
        return observer.events();
    }

    bool pointer_reaches(std::pair<int, int> expected) {
        return eventually([&] { return observer.pointer() == expected; });
    }

private:
    std::pair<int, int> marker_;
};

TEST_F(SinkOnXvfb, ThePointerLandsOnThePixelHeldWithinTheScreen) {
    struct Case {
        int x, y;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {0, 0, {0, 0}},
        {kWidth - 1, kHeight - 1, {kWidth - 1, kHeight - 1}},
        {319, 239, {319, 239}},
        {160, 360, {160, 360}},
        {-50, 600, {0, kHeight - 1}},  // beyond the screen: held at the edges
        {100000, -3, {kWidth - 1, 0}},
    };
    for (const Case& c : cases) {
        sink->move_pointer(c.x, c.y);
        EXPECT_TRUE(pointer_reaches(c.expected)) << c.x << ", " << c.y << " reached " << observer.pointer().first
                                                 << ", " << observer.pointer().second;
    }
}

TEST_F(SinkOnXvfb, TheInjectorsMonitorMappingLandsOnThatMonitorsPixels) {
    // The right half of the screen as the captured monitor.
    InputInjector injector(std::move(sink));
    injector.set_pointer_area({320, 0, 320, 480}, {0, 0, kWidth, kHeight});
    injector.mouse_move(0.0, 0.0);
    EXPECT_TRUE(pointer_reaches({320, 0}));
    injector.mouse_move(1.0, 1.0);
    EXPECT_TRUE(pointer_reaches({639, 479}));
    injector.mouse_move(0.5, 0.25);
    EXPECT_TRUE(pointer_reaches({320 + 159, 119}));
    injector.set_pointer_area({0, 0, 320, 480}, {0, 0, kWidth, kHeight});
    injector.mouse_move(1.0, 0.5);
    EXPECT_TRUE(pointer_reaches({319, 239}));
}

TEST_F(SinkOnXvfb, ButtonsAndWheelNotchesReachTheWindowAsXButtons) {
    observer.open_window();
    using E = Observer::Event;
    const auto clicks = [](std::vector<std::uint8_t> buttons) {
        std::vector<E> events;
        for (std::uint8_t b : buttons) {
            events.push_back({XCB_BUTTON_PRESS, b});
            events.push_back({XCB_BUTTON_RELEASE, b});
        }
        return events;
    };

    for (MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
        sink->press_button(button, true);
        sink->press_button(button, false);
    }
    EXPECT_EQ(played_events(), clicks({1, 3, 2}));

    struct Case {
        std::string name;
        std::vector<std::pair<WheelAxis, double>> turns;
        std::vector<std::uint8_t> buttons;
    };
    const auto vertical = [](double notches) { return std::pair{WheelAxis::vertical, notches}; };
    const auto horizontal = [](double notches) { return std::pair{WheelAxis::horizontal, notches}; };
    const Case cases[] = {
        {"one notch down", {vertical(-1)}, {5}},
        {"two notches up", {vertical(2)}, {4, 4}},
        {"right", {horizontal(1)}, {7}},
        {"left", {horizontal(-1)}, {6}},
        {"halves add up", {vertical(0.5), vertical(100.0 / 120)}, {4}},
        {"the carried 40 and 80 more", {vertical(80.0 / 120)}, {4}},
        {"under a notch", {vertical(119.0 / 120)}, {}},
        // A turn fit for millions of notches turns a bounded number of them.
        {"bounded", {vertical(0x7FFFFFFF / 120.0)}, std::vector<std::uint8_t>(50, 4)},
    };
    for (const Case& c : cases) {
        for (const auto& [axis, notches] : c.turns) sink->turn_wheel(axis, notches);
        EXPECT_EQ(played_events(), clicks(c.buttons)) << c.name;
    }
}

TEST_F(SinkOnXvfb, VirtualKeysPressTheKeysCarryingTheirUsKeysyms) {
    observer.open_window();
    struct Case {
        std::uint16_t vk;
        xcb_keysym_t keysym;
    };
    const Case cases[] = {
        {'A', XK_a},         {'Z', XK_z},           {'1', XK_1},          {VK_OEM_1, XK_semicolon},
        {VK_OEM_2, XK_slash}, {VK_OEM_7, XK_apostrophe}, {VK_RETURN, XK_Return}, {VK_SPACE, XK_space},
        {VK_LEFT, XK_Left},  {VK_F1 + 4, XK_F5},        {VK_LWIN, XK_Super_L}, {VK_CONTROL, XK_Control_L},
        {VK_OEM_102, XK_less}, {VK_VOLUME_UP, XF86XK_AudioRaiseVolume},
        {VK_F1 + 19, XK_F20},  // no key of this keyboard has it: typed through a spare keycode
    };
    for (const Case& c : cases) {
        sink->press_key(c.vk, true);
        sink->press_key(c.vk, false);
        const auto events = played_events();
        ASSERT_EQ(events.size(), 2u) << "vk " << c.vk;
        EXPECT_EQ(events[0].type, XCB_KEY_PRESS);
        EXPECT_EQ(events[1], (Observer::Event{XCB_KEY_RELEASE, events[0].detail}));
        const auto [plain, shifted] = observer.keysyms(events[0].detail);
        EXPECT_TRUE(plain == c.keysym || shifted == c.keysym) << "vk " << c.vk << " pressed keycode "
                                                             << int{events[0].detail} << " carrying " << plain;
    }
}

TEST_F(SinkOnXvfb, TextIsTypedOnSpareKeycodesThatAreEmptyAgainWhenTheSinkCloses) {
    observer.open_window();
    struct Case {
        char32_t character;
        xcb_keysym_t keysym;
    };
    const Case cases[] = {
        {U'\u00E9', 0x00E9},          // é, a Latin-1 keysym
        {U'\u20AC', 0x010020AC},      // €
        {U'\U0001F600', 0x0101F600},  // a character beyond 16 bits
        {U'!', XK_exclam},
        {U'A', XK_A},  // text stays text: a capital without Shift
        {U'\u0436', 0x01000436},  // ж, the fifth character in a row: a spare is bound anew
        {U'\u00E9', 0x00E9},
    };
    std::set<xcb_keycode_t> used;
    for (const Case& c : cases) {
        sink->type_character(c.character, true);
        sink->type_character(c.character, false);
        const auto events = played_events();
        ASSERT_EQ(events.size(), 2u) << std::hex << c.keysym;
        EXPECT_EQ(events[0].type, XCB_KEY_PRESS);
        EXPECT_EQ(events[1], (Observer::Event{XCB_KEY_RELEASE, events[0].detail}));
        EXPECT_EQ(observer.keysyms(events[0].detail), std::make_pair(c.keysym, c.keysym)) << std::hex << c.keysym;
        used.insert(events[0].detail);
    }
    // A few spare keycodes serve any amount of text, however many characters it has.
    EXPECT_GE(used.size(), 2u);
    EXPECT_LE(used.size(), 4u);

    // Releasing what was never pressed, and a code point that is no character, play nothing.
    sink->type_character(U'\u0437', false);
    sink->type_character(0xD800, true);
    sink->type_character(0x110000, true);
    EXPECT_TRUE(played_events().empty());

    sink.reset();
    for (xcb_keycode_t keycode : used) EXPECT_TRUE(observer.is_empty(keycode)) << "keycode " << int{keycode};
}

TEST(InputSinkXTest, ADisplayThatCannotBeOpenedIsNoSink) {
    EXPECT_EQ(open_input_sink_xtest(":9876"), nullptr);
}

}  // namespace
}  // namespace quillfen
