/*
 * Paints the block black or white by the half of the screen the pointer is on, over an X
 * connection of its own. The constructor selects motion events, paints the state it finds and only
 * then starts the thread; from there on that thread alone calls paint, so shown_ needs no lock.
 */
#include "stream_bench/pointer_indicator.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillfen::bench {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;
constexpr int kStopCheckMs = 50;

}  // namespace

PointerIndicator::PointerIndicator(const std::string& display_name, int screen_width, std::uint32_t window)
    : connection_(xcb_connect(display_name.c_str(), nullptr)), screen_width_(screen_width), window_(window) {
    if (xcb_connection_has_error(connection_)) {
        // A constructor that throws runs no destructor, so the connection is closed here.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display_name);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
    const std::uint32_t events = XCB_EVENT_MASK_POINTER_MOTION;
    // Selected before the position is asked for, so a move in between still arrives as an event.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
    paint(pointer && white_at(pointer->root_x));
    thread_ = std::thread([this] { run(); });
}

PointerIndicator::~PointerIndicator() {
    stopping_ = true;
    // Joined before the disconnect, since run uses the connection until it ends; an idle poll
    // notices stopping_ within kStopCheckMs.
    thread_.join();
    xcb_disconnect(connection_);
}

void PointerIndicator::run() {
    pollfd wake{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
        poll(&wake, 1, kStopCheckMs);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_MOTION_NOTIFY) {
                paint(white_at(reinterpret_cast<xcb_motion_notify_event_t*>(event)->root_x));
            }
            std::free(event);
        }
    }
}

void PointerIndicator::paint(bool white) {
    // shown_ starts at -1, which equals neither 0 nor 1, so the first call does draw.
    if (shown_ == static_cast<int>(white)) return;
    shown_ = white;
    const std::uint32_t colour = white ? kWhite : kBlack;
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t block{kLeft, kTop, kWidth, kHeight};
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &block);
    // xcb buffers requests; without the flush the new colour could wait there unseen.
    xcb_flush(connection_);
}

}  // namespace quillfen::bench
