/*
 * Paints known pixels on an X display through one xcb connection. Drawing goes to target_, the
 * root window until map_window() puts a new window there; gc_ and depth_ must suit that target, so
 * they change when a window brings a new depth. put(), fill() and keep() check the server's answer
 * and throw on an error, while show(), show_part(), copy_within() and raise() only queue a
 * request, which sync() can wait for.
 */
#include "support/root_window_painter.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace quillfen::testing {

RootWindowPainter::RootWindowPainter(const std::string& display_name)
    : connection_(xcb_connect(display_name.c_str(), nullptr)) {
    // xcb_connect returns an object even on failure, and it must still be disconnected. That
    // happens here because the destructor does not run when a constructor throws.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display_name);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    target_ = root_;
    depth_ = screen->root_depth;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
}

// Pixmaps and the GC are freed while the connection still exists. Opened windows need no call of
// their own: the server destroys them when the connection closes.
RootWindowPainter::~RootWindowPainter() {
    for (const Picture& picture : pictures_) xcb_free_pixmap(connection_, picture.pixmap);
    xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
}

void RootWindowPainter::open_window(int left, int top, int width, int height, int border, std::uint32_t border_pixel) {
    // No background: what it shows is only what is painted into it.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, border_pixel};
    // Copying from the parent gives the window the root's depth and visual. The values must stand
    // in the order of their mask bits, lowest first.
    map_window({left, top, width, height, border}, XCB_COPY_FROM_PARENT, XCB_COPY_FROM_PARENT,
               XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL, values);
}

void RootWindowPainter::open_translucent_window(int left, int top, int width, int height) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_visualid_t visual = 0;
    // Looks for a true-colour visual of depth 32. A visual of 0 means none found yet, and the
    // first match ends both loops.
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem && !visual; xcb_depth_next(&depth)) {
        if (depth.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem && !visual; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) visual = v.data->visual_id;
        }
    }
    if (!visual) throw std::runtime_error("the display has no 32-bit visual");
    const std::uint32_t colormap = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap, root_, visual);
    // A window of another depth than its parent must name its border and colormap.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, colormap};
    map_window({left, top, width, height, 0}, 32, visual, XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP,
               values);
    // Only the create request needed this id, and the server has handled that request by now.
    xcb_free_colormap(connection_, colormap);
}

void RootWindowPainter::map_window(const Placement& at, std::uint8_t depth, std::uint32_t visual,
                                   std::uint32_t value_mask, const std::uint32_t* values) {
    const std::uint32_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, depth, window, root_, static_cast<std::int16_t>(at.left),
                      static_cast<std::int16_t>(at.top), static_cast<std::uint16_t>(at.width),
                      static_cast<std::uint16_t>(at.height), static_cast<std::uint16_t>(at.border),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, value_mask, values);
    xcb_map_window(connection_, window);
    target_ = window;
    // XCB_COPY_FROM_PARENT is 0, a request for the parent's depth and not a depth to draw with, so
    // it must not get into depth_.
    if (depth != XCB_COPY_FROM_PARENT && depth != depth_) {
        // A GC draws only on drawables of its own depth.
        xcb_free_gc(connection_, gc_);
        xcb_create_gc(connection_, gc_, window, 0, nullptr);
        depth_ = depth;
    }
    sync();
}

void RootWindowPainter::put(int left, int top, int width, std::span<const std::uint32_t> pixels) {
    put_on(target_, left, top, width, pixels);
}

void RootWindowPainter::put_on(std::uint32_t drawable, int left, int top, int width,
                               std::span<const std::uint32_t> pixels) {
    // The height follows from the pixel count, so width must not be 0. An incomplete last row is
    // left out: 10 pixels at width 4 make 2 rows.
    const int height = static_cast<int>(pixels.size() / static_cast<std::size_t>(width));
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // Split the image so that each request stays under the server's request size limit.
    constexpr std::size_t kRequestHeader = 24;
    // The limit is counted in 4-byte units. With 65535 units, 262116 bytes remain for pixels; at
    // width 1920 a row takes 7680 bytes, so a band has 34 rows. A band of at least 1 row keeps the
    // loop moving.
    const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(connection_)} * 4 - kRequestHeader;
    const int band = std::max(1, static_cast<int>(max_bytes / row_bytes));
    for (int row = 0; row < height; row += band) {
        const int rows = std::min(band, height - row);
        const auto cookie = xcb_put_image_checked(
            connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc_, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(left), static_cast<std::int16_t>(top + row), 0,
            depth_, static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(rows)),
            reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(row) * width));
        // Waiting for each band means the server has drawn it before the next is sent. After a
        // failure the bands already drawn stay.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            // xcb allocates the error with malloc and leaves it to the caller to free.
            std::free(error);
            throw std::runtime_error("xcb_put_image failed");
        }
    }
}

void RootWindowPainter::fill(int left, int top, int width, int height, std::uint32_t pixel) {
    // The colour stays in gc_ afterwards, but putting images and copying areas do not use the
    // foreground.
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t area{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                               static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    const auto cookie = xcb_poly_fill_rectangle_checked(connection_, target_, gc_, 1, &area);
    // As in put(), this check waits until the server has handled the request.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        throw std::runtime_error("xcb_poly_fill_rectangle failed");
    }
}

std::uint32_t RootWindowPainter::keep(int width, std::span<const std::uint32_t> pixels) {
    const int height = static_cast<int>(pixels.size() / static_cast<std::size_t>(width));
    const std::uint32_t pixmap = xcb_generate_id(connection_);
    // The server copies only between drawables of equal depth, so a picture fits windows of the
    // depth in use when it was kept. Open the window first, then keep pictures for it.
    xcb_create_pixmap(connection_, depth_, pixmap, root_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height));
    // Recorded before the pixels are sent, so the destructor frees the pixmap even when put_on()
    // throws.
    pictures_.push_back({pixmap, width, height});
    put_on(pixmap, 0, 0, width, pixels);
    return pixmap;
}

// The reference points into pictures_, so it holds only until the next keep() adds to that vector.
const RootWindowPainter::Picture& RootWindowPainter::kept(std::uint32_t picture) const {
    const auto found = std::find_if(pictures_.begin(), pictures_.end(), [&](const Picture& p) { return p.pixmap == picture; });
    if (found == pictures_.end()) throw std::invalid_argument("not a kept picture");
    return *found;
}

void RootWindowPainter::show(std::uint32_t picture, int from_row) {
    const Picture& source = kept(picture);
    // Rows keep their own height on the target: with 100 rows and from_row 30, rows 30 to 99 land
    // on rows 30 to 99. A from_row of 100 or more copies nothing.
    const int row = std::clamp(from_row, 0, source.height);
    xcb_copy_area(connection_, source.pixmap, target_, gc_, 0, static_cast<std::int16_t>(row), 0, static_cast<std::int16_t>(row),
                  static_cast<std::uint16_t>(source.width), static_cast<std::uint16_t>(source.height - row));
}

void RootWindowPainter::show_part(std::uint32_t picture, int from_left, int from_top, int left, int top, int width,
                                  int height) {
    // Unlike show(), this does not clamp: the caller must name a part that lies inside the
    // picture.
    xcb_copy_area(connection_, kept(picture).pixmap, target_, gc_, static_cast<std::int16_t>(from_left),
                  static_cast<std::int16_t>(from_top), static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
}

void RootWindowPainter::copy_within(int left, int top, int width, int height, int to_left, int to_top) {
    // Source and target may overlap. To scroll an 800 x 600 window up by 16, copy 800 x 584 from
    // (0, 16) to (0, 0); the lowest 16 rows keep their old pixels until painted.
    xcb_copy_area(connection_, target_, target_, gc_, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                  static_cast<std::int16_t>(to_left), static_cast<std::int16_t>(to_top), static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(height));
}

void RootWindowPainter::raise() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, target_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

// The focus itself is of no interest. The server handles a client's requests in order, so this
// reply comes after all earlier ones are done, and waiting for it also flushes requests still
// buffered by xcb.
void RootWindowPainter::sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

}  // namespace quillfen::testing
