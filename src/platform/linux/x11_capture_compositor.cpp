/*
 * Rebuilds a part of the screen without the windows that carry a certain mark, by painting the
 * other top-level windows into an off-screen pixmap. Opening checks the server's extensions and
 * learns the picture format of each visual. Each compose call then asks whether anything is to be
 * hidden, reads the stacking order, picks the windows that overlap the area and paints them from
 * bottom to top. The canvas is kept between frames of one size and dropped once nothing is to be
 * hidden. Drawing requests go unchecked, and their errors are collected at the start of the next
 * call.
 */
#include "platform/linux/x11_capture_compositor.hpp"

#include "platform/linux/x11_capture_exclusion.hpp"
#include "platform/linux/x11_reply.hpp"

#include <xcb/composite.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace quillfen {
namespace {

bool fits_int16(int value) {
    return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
}

// Tells only whether the server offers the extension; version numbers are compared in open(). The
// data belongs to xcb's own cache, so it must not be freed.
bool has_version(xcb_connection_t* c, const xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, const_cast<xcb_extension_t*>(extension));
    return data && data->present;
}

// Render's picture format for each visual of the screen, with whether it carries alpha.
template <typename Format>
std::unordered_map<xcb_visualid_t, Format> visual_formats(const xcb_render_query_pict_formats_reply_t& reply) {
    std::unordered_map<xcb_render_pictformat_t, bool> alpha_of;
    const xcb_render_pictforminfo_t* infos = xcb_render_query_pict_formats_formats(&reply);
    for (int i = 0; i < xcb_render_query_pict_formats_formats_length(&reply); ++i) {
        // An alpha mask has meaning only for direct formats; an indexed one counts as having no
        // alpha.
        alpha_of[infos[i].id] = infos[i].type == XCB_RENDER_PICT_TYPE_DIRECT && infos[i].direct.alpha_mask != 0;
    }
    std::unordered_map<xcb_visualid_t, Format> formats;
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(&reply); screen.rem;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            const xcb_render_pictvisual_t* visuals = xcb_render_pictdepth_visuals(depth.data);
            for (int i = 0; i < xcb_render_pictdepth_visuals_length(depth.data); ++i) {
                const auto alpha = alpha_of.find(visuals[i].format);
                // A visual whose format was not listed gets no entry, and visible_layers later
                // skips windows that use it.
                if (alpha != alpha_of.end()) formats[visuals[i].visual] = {visuals[i].format, alpha->second};
            }
        }
    }
    return formats;
}

}  // namespace

std::unique_ptr<X11CaptureCompositor> X11CaptureCompositor::open(xcb_connection_t* c, const xcb_screen_t& screen) {
    // This must come before the requests below: xcb shuts down a connection on which a request for
    // an absent extension is sent, and the grabber needs the same connection to read the screen.
    if (!has_version(c, &xcb_composite_id) || !has_version(c, &xcb_render_id)) return nullptr;
    const auto composite_cookie = xcb_composite_query_version(c, 0, 4);
    const auto render_cookie = xcb_render_query_version(c, 0, 11);
    const auto formats_cookie = xcb_render_query_pict_formats(c);
    // The 0 has the server create the atom if it does not exist yet, so the mark is usable before
    // any other program has named it.
    const auto atom_cookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kExcludeFromCaptureAtom)), kExcludeFromCaptureAtom);
    // The four requests are already on their way, so these waits share one round trip. All replies
    // are collected before the first check, which leaves none unclaimed on an early return.
    const auto composite = own_reply(xcb_composite_query_version_reply(c, composite_cookie, nullptr));
    const auto render = own_reply(xcb_render_query_version_reply(c, render_cookie, nullptr));
    const auto formats = own_reply(xcb_render_query_pict_formats_reply(c, formats_cookie, nullptr));
    const auto atom = own_reply(xcb_intern_atom_reply(c, atom_cookie, nullptr));
    // NameWindowPixmap came with Composite 0.2.
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) return nullptr;
    if (!render || !formats || !atom) return nullptr;

    auto by_visual = visual_formats<Format>(*formats);
    // The canvas uses the root's visual, and ensure_canvas looks its format up with at(), which
    // would throw without this check.
    if (!by_visual.contains(screen.root_visual)) return nullptr;
    return std::unique_ptr<X11CaptureCompositor>(new X11CaptureCompositor(c, screen, atom->atom, std::move(by_visual)));
}

// The connection is borrowed, not owned. The destructor still sends requests on it, so it has to
// outlive this object; the grabber sees to that by declaring its connection first.
X11CaptureCompositor::X11CaptureCompositor(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_atom_t mark,
                                           std::unordered_map<xcb_visualid_t, Format> formats)
    : connection_(connection), root_(screen.root), root_depth_(screen.root_depth), root_visual_(screen.root_visual),
      mark_(mark), formats_(std::move(formats)) {}

X11CaptureCompositor::~X11CaptureCompositor() { release_canvas(); }

// The canvas has the size of the area, with its origin at the area's top left corner. It stays
// owned by this object, and a later call may repaint or free it. On nullopt the grabber reads the
// root window instead. The width and height must fit 16 bits, which the grabber checks beforehand.
std::optional<xcb_pixmap_t> X11CaptureCompositor::compose(const MonitorRect& area) {
    xcb_connection_t* c = connection_;
    // The previous frame's requests name windows that may have gone meanwhile; their errors
    // mean only that those windows were left out.
    while (xcb_generic_event_t* error = xcb_poll_for_event(c)) std::free(error);

    // One atom serves two purposes: as a selection, whose having an owner means there is something
    // to hide, and as the property that marks the windows to leave out.
    const auto owner_cookie = xcb_get_selection_owner(c, mark_);
    // While composing, the next frame most likely composes too: ask for the stacking order in
    // the same round trip. While not, the screen is read after this one request alone.
    std::optional<xcb_query_tree_cookie_t> tree_cookie;
    if (canvas_ != XCB_NONE) tree_cookie = xcb_query_tree(c, root_);
    const auto owner = own_reply(xcb_get_selection_owner_reply(c, owner_cookie, nullptr));
    if (!owner || owner->owner == XCB_NONE) {
        // The reply will still arrive; without this, xcb would hold on to it for a caller that
        // never asks.
        if (tree_cookie) xcb_discard_reply(c, tree_cookie->sequence);
        // Nothing to hide: no canvas is kept while the screen can be read as it is.
        release_canvas();
        return std::nullopt;
    }
    const auto tree =
        own_reply(xcb_query_tree_reply(c, tree_cookie ? *tree_cookie : xcb_query_tree(c, root_), nullptr));
    if (!tree || !ensure_canvas(area.width, area.height)) return std::nullopt;

    const std::vector<Layer> layers = visible_layers(*tree, area);
    // A window without alpha that covers the whole area hides everything beneath it, the black
    // background included: a maximised window costs one copy.
    const auto topmost_cover =
        std::find_if(layers.rbegin(), layers.rend(), [&](const Layer& layer) { return layer.covers(area); });
    // base() points one past the element found, hence the step back. With layers A, B, C and B
    // covering the area, base() is C and painting starts at B.
    const auto first = topmost_cover == layers.rend() ? layers.begin() : std::prev(topmost_cover.base());
    // The canvas still holds the previous frame, or undefined pixels when new, so it needs a
    // background wherever no window is sure to cover it. With no layers at all, the result is
    // plain black.
    if (topmost_cover == layers.rend()) {
        const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, canvas_picture_, xcb_render_color_t{0, 0, 0, 0xffff}, 1,
                                   &whole);
    }
    for (auto it = first; it != layers.end(); ++it) paint(*it);
    return canvas_;
}

std::vector<X11CaptureCompositor::Layer> X11CaptureCompositor::visible_layers(const xcb_query_tree_reply_t& tree,
                                                                              const MonitorRect& area) {
    xcb_connection_t* c = connection_;
    // Bottom to top; the topmost kMaxWindows, asked about in one round trip.
    const xcb_window_t* all = xcb_query_tree_children(&tree);
    const int count = xcb_query_tree_children_length(&tree);
    // With three windows more than kMaxWindows, the three lowest are skipped; with fewer than the
    // limit, the start stays at the first.
    const std::vector<xcb_window_t> windows(all + std::max(0, count - kMaxWindows), all + count);
    struct Questions {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t mark;
    };
    std::vector<Questions> asked;
    asked.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        // A length of 0 fetches no property value: the reply's type alone tells whether the mark
        // is there.
        asked.push_back({xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                         xcb_get_property(c, 0, window, mark_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0)});
    }

    std::vector<Layer> layers;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto attributes = own_reply(xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr));
        const auto geometry = own_reply(xcb_get_geometry_reply(c, asked[i].geometry, nullptr));
        const auto mark = own_reply(xcb_get_property_reply(c, asked[i].mark, nullptr));
        // All three replies have been taken by now, so skipping leaves none behind. A missing one
        // usually means that the window closed after the tree was read; a type other than none
        // means it is marked.
        if (!attributes || !geometry || !mark || mark->type != XCB_NONE) continue;
        // Input-only windows have no pixels, and a window that is not viewable has no pixmap to
        // name.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            continue;
        }
        const auto format = formats_.find(attributes->visual);
        if (format == formats_.end()) continue;

        // The window's pixmap holds its border too; its origin is the border's outer corner.
        const int border = geometry->border_width;
        const int x = geometry->x, y = geometry->y;
        // Clips the window to the area. For x = -10, width 100, border 2 and an area starting at
        // 0, left is 0 and right is -10 + 100 + 4 = 94, so 94 columns are copied from column 10 of
        // the pixmap to column 0 of the canvas.
        const int left = std::max(x, area.left), top = std::max(y, area.top);
        const int right = std::min(x + geometry->width + 2 * border, area.left + area.width);
        const int bottom = std::min(y + geometry->height + 2 * border, area.top + area.height);
        if (left >= right || top >= bottom) continue;
        // Render takes signed 16-bit positions, and paint() casts to them; an offset of 40000
        // would wrap to a negative one.
        if (!fits_int16(left - x) || !fits_int16(top - y) || !fits_int16(left - area.left) ||
            !fits_int16(top - area.top)) {
            continue;  // larger than any screen; nothing a person could have seen there
        }
        layers.push_back({windows[i], format->second.id, format->second.has_alpha, left - x, top - y,
                          left - area.left, top - area.top, right - left, bottom - top});
    }
    return layers;
}

void X11CaptureCompositor::paint(const Layer& layer) {
    xcb_connection_t* c = connection_;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // The pixmap is named afresh for each frame, since a window gets a new one when it is resized.
    // Naming works only for redirected windows, and no redirection is requested here.
    xcb_composite_name_window_pixmap(c, layer.window, pixmap);
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, layer.format, 0, nullptr);
    // Windows with alpha blend over what lies beneath, as the screen shows them; others cover it.
    xcb_render_composite(c, layer.has_alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE,
                         canvas_picture_, static_cast<std::int16_t>(layer.src_x), static_cast<std::int16_t>(layer.src_y),
                         0, 0, static_cast<std::int16_t>(layer.dst_x), static_cast<std::int16_t>(layer.dst_y),
                         static_cast<std::uint16_t>(layer.width), static_cast<std::uint16_t>(layer.height));
    // The server handles one connection's requests in order, so the copy is done before its source
    // is freed.
    xcb_render_free_picture(c, picture);
    xcb_free_pixmap(c, pixmap);
}

bool X11CaptureCompositor::ensure_canvas(int width, int height) {
    if (canvas_ != XCB_NONE && canvas_width_ == width && canvas_height_ == height) return true;
    // The old canvas goes first, so that two are never held at once.
    release_canvas();
    xcb_connection_t* c = connection_;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Waiting for the outcome costs a round trip, but only when a canvas is created. On failure
    // canvas_ stays XCB_NONE, so the next frame tries again.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_create_pixmap_checked(c, root_depth_, pixmap, root_, static_cast<std::uint16_t>(width),
                                     static_cast<std::uint16_t>(height)));
    if (error) {
        std::free(error);  // the server has no room for it
        return false;
    }
    canvas_ = pixmap;
    canvas_picture_ = xcb_generate_id(c);
    xcb_render_create_picture(c, canvas_picture_, canvas_, formats_.at(root_visual_).id, 0, nullptr);
    canvas_width_ = width;
    canvas_height_ = height;
    return true;
}

// May be called repeatedly, as canvas_ tells whether there is anything to free. The stored size
// can stay, because ensure_canvas tests canvas_ before comparing it.
void X11CaptureCompositor::release_canvas() {
    if (canvas_ == XCB_NONE) return;
    xcb_render_free_picture(connection_, canvas_picture_);
    xcb_free_pixmap(connection_, canvas_);
    canvas_ = XCB_NONE;
    canvas_picture_ = XCB_NONE;
}

}  // namespace quillfen
