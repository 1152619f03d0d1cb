// The X input sink on a private Xvfb: where the pointer lands, which buttons and keys a window
// receives, and the keymap it leaves behind.
#include "platform/linux/input_sink_xtest.hpp"

#include "core/input_handler/input_injector.hpp"
#include "platform/virtual_keys.hpp"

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

using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::uint32_t kAbsolute = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;

INPUT mouse(std::uint32_t flags, std::int32_t dx = 0, std::int32_t dy = 0, std::uint32_t data = 0) {
    INPUT input;
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    return input;
}

INPUT key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    INPUT input;
    input.type = INPUT_KEYBOARD;
    input.ki = KEYBDINPUT{};
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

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

    // The button and key events that reached the window so far. The sink returns only after
    // the server has played its records, so one round trip here brings in all they caused.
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

    unsigned send(std::vector<INPUT> inputs) { return sink->send_input(inputs); }
};

TEST_F(SinkOnXvfb, AbsoluteMovesSpreadTheWholeRangeOverTheRootWindowAndRelativeMovesAdd) {
    struct Case {
        std::int32_t dx, dy;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {0, 0, {0, 0}},
        {65535, 65535, {kWidth - 1, kHeight - 1}},
        {32767, 32767, {319, 239}},
        {16384, 49152, {160, 360}},
        {-6553, 98302, {0, kHeight - 1}},  // beyond the range: held at the edges
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send({mouse(kAbsolute, c.dx, c.dy)}), 1u);
        EXPECT_EQ(observer.pointer(), c.expected) << c.dx << ", " << c.dy;
    }
    send({mouse(kAbsolute, 32767, 32767), mouse(MOUSEEVENTF_MOVE, 10, -5)});
    EXPECT_EQ(observer.pointer(), std::make_pair(329, 234));
}

TEST_F(SinkOnXvfb, TheInjectorsMonitorMappingLandsOnThatMonitorsPixels) {
    // The right half of the screen as the captured monitor.
    InputInjector injector(std::move(sink));
    EXPECT_EQ(injector.screen_width(), kWidth);
    EXPECT_EQ(injector.screen_height(), kHeight);
    injector.set_pointer_area({320, 0, 320, 480}, {0, 0, kWidth, kHeight});
    injector.mouse_move(0.0, 0.0);
    EXPECT_EQ(observer.pointer(), std::make_pair(320, 0));
    injector.mouse_move(1.0, 1.0);
    EXPECT_EQ(observer.pointer(), std::make_pair(639, 479));
    injector.mouse_move(0.5, 0.25);
    EXPECT_EQ(observer.pointer(), std::make_pair(320 + 159, 119));
    injector.set_pointer_area({0, 0, 320, 480}, {0, 0, kWidth, kHeight});
    injector.mouse_move(1.0, 0.5);
    EXPECT_EQ(observer.pointer(), std::make_pair(319, 239));
}

TEST_F(SinkOnXvfb, ButtonsAndWheelTurnsReachTheWindowAsXButtons) {
    observer.open_window();
    using E = Observer::Event;
    const auto click = [](std::uint8_t button) {
        return std::vector<E>{{XCB_BUTTON_PRESS, button}, {XCB_BUTTON_RELEASE, button}};
    };

    EXPECT_EQ(send({mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP), mouse(MOUSEEVENTF_RIGHTDOWN),
                    mouse(MOUSEEVENTF_RIGHTUP), mouse(MOUSEEVENTF_MIDDLEDOWN), mouse(MOUSEEVENTF_MIDDLEUP)}),
              6u);
    std::vector<E> expected = click(1);
    for (const auto& e : click(3)) expected.push_back(e);
    for (const auto& e : click(2)) expected.push_back(e);
    EXPECT_EQ(observer.events(), expected);

    struct Case {
        std::string name;
        std::vector<INPUT> records;
        std::vector<std::uint8_t> buttons;
    };
    const Case cases[] = {
        {"one notch down", {mouse(MOUSEEVENTF_WHEEL, 0, 0, 0xFFFFFF88)}, {5}},
        {"two notches up", {mouse(MOUSEEVENTF_WHEEL, 0, 0, 240)}, {4, 4}},
        {"right", {mouse(MOUSEEVENTF_HWHEEL, 0, 0, 120)}, {7}},
        {"left", {mouse(MOUSEEVENTF_HWHEEL, 0, 0, static_cast<std::uint32_t>(-120))}, {6}},
        {"halves add up", {mouse(MOUSEEVENTF_WHEEL, 0, 0, 60), mouse(MOUSEEVENTF_WHEEL, 0, 0, 100)}, {4}},
        {"the carried 40 and 80 more", {mouse(MOUSEEVENTF_WHEEL, 0, 0, 80)}, {4}},
        {"under a notch", {mouse(MOUSEEVENTF_WHEEL, 0, 0, 119)}, {}},
    };
    for (const Case& c : cases) {
        send(c.records);
        std::vector<E> clicks;
        for (std::uint8_t b : c.buttons) {
            for (const auto& e : click(b)) clicks.push_back(e);
        }
        EXPECT_EQ(observer.events(), clicks) << c.name;
    }

    // A delta fit for millions of notches turns a bounded number of them.
    send({mouse(MOUSEEVENTF_WHEEL, 0, 0, 0x7FFFFFFF)});
    std::vector<E> bounded;
    for (int i = 0; i < 50; ++i) {
        for (const auto& e : click(4)) bounded.push_back(e);
    }
    EXPECT_EQ(observer.events(), bounded);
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
        EXPECT_EQ(send({key(c.vk, 0, 0), key(c.vk, 0, KEYEVENTF_KEYUP)}), 2u);
        const auto events = observer.events();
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
        std::vector<std::uint16_t> units;
        xcb_keysym_t keysym;
    };
    const Case cases[] = {
        {{0x00E9}, 0x00E9},             // é, a Latin-1 keysym
        {{0x20AC}, 0x010020AC},         // €
        {{0xD83D, 0xDE00}, 0x0101F600},  // a character beyond 16 bits, as its surrogate pair
        {{'!'}, XK_exclam},
        {{'A'}, XK_A},  // text stays text: a capital without Shift
        {{0x0436}, 0x01000436},  // ж, the fifth character in a row: a spare is bound anew
        {{0x00E9}, 0x00E9},
    };
    std::set<xcb_keycode_t> used;
    for (const Case& c : cases) {
        std::vector<INPUT> records;
        for (std::uint16_t unit : c.units) records.push_back(key(0, unit, KEYEVENTF_UNICODE));
        for (std::uint16_t unit : c.units) records.push_back(key(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
        EXPECT_EQ(send(records), records.size());
        const auto events = observer.events();
        ASSERT_EQ(events.size(), 2u) << std::hex << c.keysym;
        EXPECT_EQ(events[0].type, XCB_KEY_PRESS);
        EXPECT_EQ(events[1], (Observer::Event{XCB_KEY_RELEASE, events[0].detail}));
        EXPECT_EQ(observer.keysyms(events[0].detail), std::make_pair(c.keysym, c.keysym)) << std::hex << c.keysym;
        used.insert(events[0].detail);
    }
    // A few spare keycodes serve any amount of text, however many characters it has.
    EXPECT_GE(used.size(), 2u);
    EXPECT_LE(used.size(), 4u);

    // Releasing what was never pressed, and half a surrogate pair, play nothing.
    EXPECT_EQ(send({key(0, 0x0437, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP), key(0, 0xDE00, KEYEVENTF_UNICODE)}), 0u);
    EXPECT_TRUE(observer.events().empty());

    sink.reset();
    for (xcb_keycode_t keycode : used) EXPECT_TRUE(observer.is_empty(keycode)) << "keycode " << int{keycode};
}

TEST_F(SinkOnXvfb, TheScreenSizeIsThePrimaryMonitors) {
    EXPECT_EQ(sink->system_metrics(SM_CXSCREEN), kWidth);
    EXPECT_EQ(sink->system_metrics(SM_CYSCREEN), kHeight);
    EXPECT_EQ(sink->system_metrics(2), 0);
    EXPECT_EQ(sink->set_dpi_awareness(), DpiAwareness::unchanged);

    const std::string command = "xrandr -display " + display.name() + " --setmonitor '*side' 300/80x200/50+320+0 none";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(sink->system_metrics(SM_CXSCREEN), 300);
    EXPECT_EQ(sink->system_metrics(SM_CYSCREEN), 200);
}

TEST(InputSinkXTest, ADisplayThatCannotBeOpenedIsNoSink) {
    EXPECT_EQ(open_input_sink_xtest(":9876"), nullptr);
}

}  // namespace
}  // namespace quillfen
