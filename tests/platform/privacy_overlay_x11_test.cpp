#include "platform/linux/privacy_overlay_x11.hpp"

#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct FoundWindow {
    xcb_window_t id = 0;
    bool override_redirect = false;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The test's own look at the X server, on a connection of its own.
class XServerView {
public:
    explicit XServerView(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XServerView() { xcb_disconnect(connection_); }
    XServerView(const XServerView&) = delete;
    XServerView& operator=(const XServerView&) = delete;

    // Top-level windows whose WM_NAME is the privacy screen's title.
    std::vector<FoundWindow> privacy_windows() {
        std::vector<FoundWindow> found;
        auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (text_property(children[i], XCB_ATOM_WM_NAME) != "Quillfen Privacy Screen") continue;
            auto attributes = own(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
            auto geometry = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr));
            // Gone between the listing and the questions.
            if (!attributes || !geometry) continue;
            found.push_back({children[i], attributes->override_redirect != 0,
                             attributes->map_state == XCB_MAP_STATE_VIEWABLE, geometry->x, geometry->y,
                             geometry->width, geometry->height});
        }
        return found;
    }

    std::string text_property(xcb_window_t window, xcb_atom_t property) {
        auto reply = own(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!reply || reply->format != 8) return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    xcb_atom_t atom(const char* name) {
        auto reply = own(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::string(name).size()), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // The screen's pixels as 0xRRGGBB, row by row.
    std::vector<std::uint32_t> screen_pixels() {
        auto image = own(xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, kWidth, kHeight, ~0u),
            nullptr));
        std::vector<std::uint32_t> pixels;
        if (!image) return pixels;
        const std::uint8_t* data = xcb_get_image_data(image.get());
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const std::uint8_t* p = data + i * 4;
            pixels.push_back(std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
        }
        return pixels;
    }

    // A key press and release of Escape, as if typed on the server's keyboard.
    void type_escape() {
        const xcb_keycode_t keycode = keycode_of(kEscapeKeysym);
        ASSERT_NE(keycode, 0);
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_keycode_t keycode_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto mapping = own(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
            nullptr));
        if (!mapping) return 0;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < count * mapping->keysyms_per_keycode; ++i) {
            if (keysyms[i] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
        }
        return 0;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

class PrivacyOverlayOnXvfb : public ::testing::Test {
protected:
    std::unique_ptr<XvfbDisplay> xvfb = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{kWidth, kHeight, {}});
    XServerView server{xvfb->name()};
    std::unique_ptr<PrivacyScreenManager> manager =
        std::make_unique<PrivacyScreenManager>(open_privacy_overlay_x11(xvfb->name().c_str()));

    bool one_window_shown() {
        return eventually([this] {
            const auto windows = server.privacy_windows();
            return windows.size() == 1 && windows[0].viewable;
        });
    }
    long shown_windows() {
        const auto windows = server.privacy_windows();
        return std::count_if(windows.begin(), windows.end(), [](const FoundWindow& w) { return w.viewable; });
    }
    bool no_window_left() {
        return eventually([this] { return server.privacy_windows().empty(); });
    }
};

TEST_F(PrivacyOverlayOnXvfb, ToggleCoversTheWholeScreenThenRemovesTheWindow) {
    EXPECT_TRUE(manager->toggle());
    ASSERT_TRUE(one_window_shown());

    const FoundWindow window = server.privacy_windows().at(0);
    EXPECT_TRUE(window.override_redirect);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, kWidth);
    EXPECT_EQ(window.height, kHeight);
    EXPECT_EQ(server.text_property(window.id, server.atom("_NET_WM_NAME")), "Quillfen Privacy Screen");

    // Black all over, with the white title and the slate-grey lines drawn in the middle.
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(eventually([&] {
        pixels = server.screen_pixels();
        return std::find(pixels.begin(), pixels.end(), 0xFFFFFFu) != pixels.end() &&
               std::find(pixels.begin(), pixels.end(), 0x94A3B8u) != pixels.end();
    }));
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
    for (int corner : {0, kWidth - 1, kWidth * (kHeight - 1), kWidth * kHeight - 1}) EXPECT_EQ(pixels[corner], 0u);
    const auto first_lit = std::find_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; });
    const auto last_lit = std::find_if(pixels.rbegin(), pixels.rend(), [](std::uint32_t p) { return p != 0; });
    const long top_row = (first_lit - pixels.begin()) / kWidth;
    const long bottom_row = kHeight - 1 - (last_lit - pixels.rbegin()) / kWidth;
    // The labels sit around the centre line.
    EXPECT_LT(top_row, kHeight / 2);
    EXPECT_GT(bottom_row, kHeight / 2);
    EXPECT_NEAR((top_row + bottom_row) / 2.0, kHeight / 2.0, 12);

    EXPECT_FALSE(manager->toggle());
    EXPECT_TRUE(no_window_left());
}

TEST_F(PrivacyOverlayOnXvfb, EscapeAtTheHostRemovesItAndALaterToggleShowsItAgain) {
    manager->enable();
    ASSERT_TRUE(one_window_shown());

    // Typed again until it works: the keyboard grab may not be in place the moment the window is seen.
    EXPECT_TRUE(eventually([this] {
        server.type_escape();
        return eventually([this] { return !manager->is_active(); }, std::chrono::milliseconds(200));
    }));
    EXPECT_TRUE(no_window_left());

    EXPECT_TRUE(manager->toggle());
    EXPECT_TRUE(one_window_shown());
}

class PrivacyOverlayRace : public PrivacyOverlayOnXvfb, public ::testing::WithParamInterface<bool> {};

TEST_P(PrivacyOverlayRace, QuickSwitchingNeverLeavesAWindowTheManagerForgot) {
    const bool end_enabled = GetParam();
    for (int i = 0; i < 50; ++i) {
        if (i % 3 == 2) {
            manager->toggle();
        } else if (i % 2 == 0) {
            manager->enable();
        } else {
            manager->disable();
        }
        // Windows of ended claims may still exist for a moment, but never more than the
        // previous one and the current one are on screen.
        EXPECT_LE(shown_windows(), 2) << "after step " << i;
    }
    // Threads of ended claims may still be building windows, which they destroy unshown; what
    // is on screen settles on what the manager wants.
    if (end_enabled) {
        manager->enable();
        EXPECT_TRUE(eventually([this] { return shown_windows() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(shown_windows(), 1);
        EXPECT_TRUE(manager->is_active());
    }
    manager->disable();
    EXPECT_TRUE(eventually([this] { return shown_windows() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shown_windows(), 0);

    // Once every window thread has ended, no window of ours is left at all.
    manager.reset();
    EXPECT_TRUE(no_window_left());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.privacy_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(EndState, PrivacyOverlayRace, ::testing::Bool(),
                         [](const auto& case_info) { return case_info.param ? "Enabled" : "Disabled"; });

TEST_F(PrivacyOverlayOnXvfb, ALostDisplayEndsTheWindowNotTheProcess) {
    manager->enable();
    ASSERT_TRUE(one_window_shown());
    ::testing::internal::CaptureStdout();
    xvfb.reset();
    const bool went_inactive = eventually([this] { return !manager->is_active(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[PrivacyScreen] Window error: lost the connection to the X display\n");
    EXPECT_TRUE(went_inactive);
}

// A display name that no server answers to: no socket, no lock file.
std::string unused_display() {
    for (int number = 300; number < 400; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock")) {
            return ":" + n;
        }
    }
    throw std::runtime_error("every display from :300 to :399 is taken");
}

TEST(PrivacyOverlayWithoutDisplay, EachToggleTriesAgainPrintsTheWindowErrorAndEndsInactive) {
    const std::string display = unused_display();
    PrivacyScreenManager manager(open_privacy_overlay_x11(display.c_str()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(manager.toggle());
        const bool went_inactive = eventually([&] { return !manager.is_active(); });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[PrivacyScreen] Window error: cannot open X display \"" + display + "\"\n");
        EXPECT_TRUE(went_inactive);
    }
}

}  // namespace
}  // namespace quillfen
