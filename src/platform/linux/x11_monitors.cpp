/*
 * Turns the server's monitor layout into the list a screen grabber offers. RandR is asked first;
 * if that yields nothing, for whatever reason, the root window stands in as the single monitor, so
 * the result holds at least two rectangles, the overall box and one monitor. The primary is
 * tracked as an index into the list as it is before the box is put in front.
 */
#include "platform/linux/x11_monitors.hpp"

#include "platform/linux/x11_reply.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>

namespace quillfen {
namespace {

bool has_randr_monitors(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!extension || !extension->present) return false;
    xcb_generic_error_t* error = nullptr;
    const auto version =
        own_reply(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), &error));
    std::free(error);
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

// RandR's active monitors, the primary one (if any is marked) at `primary`.
std::vector<MonitorRect> randr_monitors(xcb_connection_t* connection, xcb_window_t root, std::size_t& primary) {
    std::vector<MonitorRect> found;
    primary = 0;
    if (!has_randr_monitors(connection)) return found;
    xcb_generic_error_t* error = nullptr;
    const auto reply =
        own_reply(xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), &error));
    std::free(error);
    if (!reply) return found;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        if (info.width == 0 || info.height == 0) continue;
        // Taken after the skip and before the push, so the index counts only the monitors kept.
        if (info.primary) primary = found.size();
        found.push_back({info.x, info.y, info.width, info.height});
    }
    return found;
}

// Needs at least one rectangle. Monitors of 1920x1080 at (0, 0) and 1280x1024 at (-1280, 0) give
// left -1280, right 1920 and so a box 3200 by 1080.
MonitorRect bounding_box(const std::vector<MonitorRect>& rects) {
    int left = rects.front().left, top = rects.front().top;
    int right = left + rects.front().width, bottom = top + rects.front().height;
    for (const MonitorRect& r : rects) {
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.left + r.width);
        bottom = std::max(bottom, r.top + r.height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace

X11Monitors read_x11_monitors(xcb_connection_t* connection, const xcb_screen_t& screen) {
    std::size_t primary = 0;
    std::vector<MonitorRect> monitors = randr_monitors(connection, screen.root, primary);
    if (monitors.empty()) monitors.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
    // Read before the insertion below, which shifts each monitor up by one. In the fallback
    // `primary` is still 0, the root's entry.
    const MonitorRect primary_rect = monitors.at(primary);
    monitors.insert(monitors.begin(), bounding_box(monitors));
    return {std::move(monitors), primary_rect};
}

}  // namespace quillfen
