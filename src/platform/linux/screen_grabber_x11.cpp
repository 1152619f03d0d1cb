#include "platform/linux/screen_grabber_x11.hpp"

#include "platform/linux/x11_capture_compositor.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_monitors.hpp"
#include "platform/linux/x11_reply.hpp"
#include "platform/linux/x11_shm_segment.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>

namespace quillfen {
namespace {

constexpr std::uint32_t kAllPlanes = ~0u;

// True when a Z-pixmap of the root window is 4 bytes per pixel laid out as blue, green, red,
// unused: 32 bits per pixel, least significant byte first, with red in bits 16-23.
bool root_is_bgrx(xcb_connection_t* connection, const xcb_screen_t& screen) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;

    bool bits_ok = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) bits_ok = it.data->bits_per_pixel == 32;
    }
    if (!bits_ok) return false;

    for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem; xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id != screen.root_visual) continue;
            return visual.data->red_mask == 0xff0000 && visual.data->green_mask == 0x00ff00 &&
                   visual.data->blue_mask == 0x0000ff;
        }
    }
    return false;
}

bool fits_request(const MonitorRect& area) {
    using Coord = std::numeric_limits<std::int16_t>;
    using Size = std::numeric_limits<std::uint16_t>;
    return area.width > 0 && area.height > 0 && area.left >= Coord::min() && area.left <= Coord::max() &&
           area.top >= Coord::min() && area.top <= Coord::max() && area.width <= Size::max() &&
           area.height <= Size::max();
}

class X11ScreenGrabber final : public ScreenGrabber {
public:
    X11ScreenGrabber(XcbConnection connection, const xcb_screen_t& screen)
        : connection_(std::move(connection)), root_(screen.root) {
        layout_ = read_x11_monitors(connection_.get(), screen);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_.get(), &xcb_shm_id);
        use_shm_ = shm && shm->present;
        compositor_ = X11CaptureCompositor::open(connection_.get(), screen);
    }

    std::vector<MonitorRect> monitors() const override { return layout_.monitors; }
    MonitorRect primary_monitor() const override { return layout_.primary; }
    bool keeps_previous_image() const override { return true; }

    std::optional<ScreenImage> grab(const MonitorRect& area) override {
        if (!fits_request(area) || xcb_connection_has_error(connection_.get())) return std::nullopt;
        const std::ptrdiff_t stride = std::ptrdiff_t{area.width} * 4;
        const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(area.height);

        // Each grab goes to the other buffer, so that the one before stays readable.
        current_ = 1 - current_;
        std::unique_ptr<X11ShmSegment>& segment = segments_[current_];
        if (use_shm_ && (!segment || segment->size() != size)) {
            segment.reset();
            segment = X11ShmSegment::create(connection_.get(), size);
            // A server that cannot attach our memory will not start to; read through the socket.
            use_shm_ = segment != nullptr;
        }
        // While the privacy screen is shown, what lies beneath it; else the screen as it is.
        const std::optional<xcb_pixmap_t> beneath = compositor_ ? compositor_->compose(area) : std::nullopt;
        const Source source = beneath ? Source{*beneath, {0, 0, area.width, area.height}} : Source{root_, area};
        const std::uint8_t* pixels = use_shm_ ? grab_shared(source, size) : grab_through_socket(source, size);
        if (!pixels) return std::nullopt;
        return ScreenImage{pixels, area.width, area.height, stride};
    }

private:
    // A drawable and the rectangle of it to read.
    struct Source {
        xcb_drawable_t drawable;
        MonitorRect area;
    };

    const std::uint8_t* grab_shared(const Source& source, std::size_t size) {
        xcb_connection_t* c = connection_.get();
        const MonitorRect& area = source.area;
        const auto cookie = xcb_shm_get_image(c, source.drawable, static_cast<std::int16_t>(area.left),
                                              static_cast<std::int16_t>(area.top), static_cast<std::uint16_t>(area.width),
                                              static_cast<std::uint16_t>(area.height), kAllPlanes,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segments_[current_]->id(), 0);
        xcb_generic_error_t* error = nullptr;
        const auto reply = own_reply(xcb_shm_get_image_reply(c, cookie, &error));
        std::free(error);  // an error means no image; nothing else to learn from it
        if (!reply || reply->size < size) return nullptr;
        return segments_[current_]->data();
    }

    const std::uint8_t* grab_through_socket(const Source& source, std::size_t size) {
        xcb_connection_t* c = connection_.get();
        const MonitorRect& area = source.area;
        // Free the image before the previous one first, so that at most two are held at a time.
        XcbReply<xcb_get_image_reply_t>& image = socket_images_[current_];
        image.reset();
        const auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source.drawable, static_cast<std::int16_t>(area.left),
                                          static_cast<std::int16_t>(area.top), static_cast<std::uint16_t>(area.width),
                                          static_cast<std::uint16_t>(area.height), kAllPlanes);
        xcb_generic_error_t* error = nullptr;
        image = own_reply(xcb_get_image_reply(c, cookie, &error));
        std::free(error);  // an error means no image; nothing else to learn from it
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < size) {
            return nullptr;
        }
        return xcb_get_image_data(image.get());
    }

    // Declared first so that it is closed last, after the segment has been detached.
    XcbConnection connection_;
    xcb_window_t root_;
    X11Monitors layout_;
    bool use_shm_ = false;
    std::unique_ptr<X11ShmSegment> segments_[2];
    XcbReply<xcb_get_image_reply_t> socket_images_[2];
    int current_ = 0;  // the buffer of the latest grab
    // Null when the server cannot show what lies beneath a window (no Composite or RENDER).
    std::unique_ptr<X11CaptureCompositor> compositor_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> open_screen_grabber_x11(const char* display_name) {
    int screen_number = 0;
    XcbConnection connection = connect_xcb(display_name, &screen_number);
    if (xcb_connection_has_error(connection.get())) return nullptr;
    const xcb_screen_t* screen = screen_of(connection.get(), screen_number);
    if (!screen || !root_is_bgrx(connection.get(), *screen)) return nullptr;
    return std::make_unique<X11ScreenGrabber>(std::move(connection), *screen);
}

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return open_screen_grabber_x11(nullptr); }

}  // namespace quillfen
