#pragma once

#include "platform/desktop_geometry.hpp"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillfen {

// The desktop as it would look without the windows marked to be left out of capture (the
// privacy screen): while one is shown, every other viewable top-level window is painted,
// bottom to top, from its Composite pixmap onto a canvas of the grabbed area, black where no
// window covers it. The work happens in the server; the caller reads the canvas as it reads
// the screen. Used on the grabber's thread and connection only.
class X11CaptureCompositor {
public:
    // nullptr when the server lacks Composite 0.2 (window pixmaps) or RENDER with a format for
    // the root's visual; the grabber then reads the screen as it is.
    static std::unique_ptr<X11CaptureCompositor> open(xcb_connection_t* connection, const xcb_screen_t& screen);

    ~X11CaptureCompositor();
    X11CaptureCompositor(const X11CaptureCompositor&) = delete;
    X11CaptureCompositor& operator=(const X11CaptureCompositor&) = delete;

    // The pixmap holding `area` of the desktop at its origin, valid until the next call; nullopt
    // while no marked window is shown (one round trip) or when the desktop cannot be read, so
    // the screen is read instead.
    std::optional<xcb_pixmap_t> compose(const MonitorRect& area);

    // Above this many top-level windows only the topmost are painted, so a client that maps
    // windows by the thousand cannot make each frame cost without bound.
    static constexpr int kMaxWindows = 1024;

private:
    struct Format {
        xcb_render_pictformat_t id;
        bool has_alpha;
    };

    // A viewable window's part of the area: where it comes from in the window's pixmap
    // (src), where it goes on the canvas (dst), and its size.
    struct Layer {
        xcb_window_t window;
        xcb_render_pictformat_t format;
        bool has_alpha;
        int src_x, src_y, dst_x, dst_y, width, height;
        bool covers(const MonitorRect& area) const {
            return !has_alpha && dst_x == 0 && dst_y == 0 && width == area.width && height == area.height;
        }
    };

    X11CaptureCompositor(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_atom_t mark,
                         std::unordered_map<xcb_visualid_t, Format> formats);

    // The windows that show in `area`, bottom to top, the marked ones left out.
    std::vector<Layer> visible_layers(const xcb_query_tree_reply_t& tree, const MonitorRect& area);
    void paint(const Layer& layer);
    bool ensure_canvas(int width, int height);
    void release_canvas();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint8_t root_depth_;
    xcb_visualid_t root_visual_;
    xcb_atom_t mark_;
    std::unordered_map<xcb_visualid_t, Format> formats_;
    xcb_pixmap_t canvas_ = XCB_NONE;
    xcb_render_picture_t canvas_picture_ = XCB_NONE;
    int canvas_width_ = 0;
    int canvas_height_ = 0;
};

}  // namespace quillfen
