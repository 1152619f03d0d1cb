/*
 * Questions an X server over one xcb connection about its windows, properties and pixels, and
 * feeds it fake key events through XTEST. The constructor stores the root window and screen size
 * that the window listing and the screen capture build on. Queries send a request and wait for its
 * reply at once, so a result shows the server at that moment only. A missing reply becomes an
 * empty or zero result or a skipped window, while a failed connection or an untypable Escape
 * throws.
 */
#include "support/x_server_view.hpp"

#include "support/eventually.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillfen::testing {
namespace {

constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
    // xcb allocates replies with malloc, so they need free, not delete. A null reply is fine:
    // unique_ptr skips its deleter then.
    return Reply<T>(reply, &std::free);
}

}  // namespace

XServerView::XServerView(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect reports failure through an error state, never a null pointer. Even a failed
    // connection must be disconnected, and here by hand, since the destructor doesn't run when a
    // constructor throws.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
}

XServerView::~XServerView() { xcb_disconnect(connection_); }

std::vector<FoundWindow> XServerView::privacy_windows() {
    std::vector<FoundWindow> found;
    auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return found;
    // Points into the reply, so `tree` must outlive the loop. Only direct children of the root are
    // listed.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (text_property(children[i], XCB_ATOM_WM_NAME) != "Quillfen Privacy Screen") continue;
        auto attributes = own(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        auto geometry = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr));
        // Gone between the listing and the questions.
        if (!attributes || !geometry) continue;
        found.push_back({children[i], attributes->override_redirect != 0,
                         attributes->map_state == XCB_MAP_STATE_VIEWABLE, geometry->x, geometry->y, geometry->width,
                         geometry->height});
    }
    return found;
}

bool XServerView::one_privacy_window_shown() {
    return eventually([this] {
        // Both conditions look at the same listing; a second window with the title gives false
        // even if it is unmapped.
        const auto windows = privacy_windows();
        return windows.size() == 1 && windows[0].viewable;
    });
}

std::string XServerView::text_property(std::uint32_t window, std::uint32_t property) {
    auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    // Format is 0 for a property that doesn't exist. The length asked for counts 4-byte units, so
    // text beyond 4096 bytes is cut off.
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::uint32_t XServerView::atom(const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::string(name).size()), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> XServerView::screen_pixels() {
    auto image = own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), ~0u),
        nullptr));
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int i = 0; i < width_ * height_; ++i) {
        // Expects 4 bytes per pixel, blue first: 33 22 11 00 becomes 0x112233.
        const std::uint8_t* p = data + i * 4;
        pixels.push_back(std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
    }
    return pixels;
}

void XServerView::type_escape() {
    const xcb_keycode_t keycode = keycode_of(kEscapeKeysym);
    if (keycode == 0) throw std::runtime_error("no key types Escape");
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Requests wait in xcb's buffer until flushed. This doesn't wait for the server to handle
    // them.
    xcb_flush(connection_);
}

std::uint8_t XServerView::keycode_of(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = own(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int i = 0; i < count * mapping->keysyms_per_keycode; ++i) {
        // Each keycode owns a run of keysyms_per_keycode entries: with min_keycode 8 and 7 per
        // keycode, index 15 gives 8 + 2 = 10.
        if (keysyms[i] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    // Valid keycodes start at 8, so 0 can mean "not found".
    return 0;
}

}  // namespace quillfen::testing
