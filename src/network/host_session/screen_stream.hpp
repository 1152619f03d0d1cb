#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "network/host_session/cancellable_task.hpp"
#include "network/host_session/update_window.hpp"
#include "network/host_session/viewer_link.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace quillfen {

class InputInjector;
class ScreenCaptureEngine;

// The screen as the paired viewer gets it: the screen configuration, the monitor and quality
// the viewer chooses, and the stream, a task beside the dispatch on the engine's loop. The
// stream is of whole frames, or, for a viewer that asks for them, of region updates that it
// acknowledges, with never more unacknowledged than the window allows.
// It keeps the injector's pointer area on the captured monitor, since the viewer's pointer
// fractions address the picture it sees. Engine thread only; never more than one stream task.
class ScreenStream {
public:
    using LinkPtr = std::shared_ptr<ViewerLink>;
    using Clock = std::chrono::steady_clock;

    // `keep_streaming` is asked before every frame: the stream ends once it says no.
    ScreenStream(ScreenCaptureEngine& capture_engine, InputInjector& input_injector,
                 std::function<bool()> keep_streaming);

    // At the engine's start: the stored quality preset and the captured monitor's pointer area.
    void prepare(std::string_view quality_preset);

    // A viewer paired: sends SCREEN_CONFIG, then streams through `link` in place of any
    // stream that runs.
    boost::asio::awaitable<void> start(const LinkPtr& link);
    // Cancels the stream, if one runs, and returns once it has ended.
    boost::asio::awaitable<void> stop();
    // Forgets the stream task of a loop that has stopped, before the loop is destroyed.
    void release() { stream_task_.reset(); }

    // QUALITY_CHANGE: an unknown preset changes nothing; a known one is shown at once.
    void on_quality_change(const Json& data);
    // Whether the paired viewer takes region updates, and in them copy rects and small rects in
    // its deflate stream. Region updates start, and start over when the viewer says so again,
    // with the whole picture and a new deflate stream.
    void use_region_updates(bool on, bool copies = false, bool palette_stream = false);
    // SCREEN_ACK: an update drawn.
    void on_screen_ack(const Json& data);
    // The viewer's pointer or keys were applied: their effect is sent soon.
    void on_input();
    // SWITCH_MONITOR: captures the chosen monitor and sends the new SCREEN_CONFIG.
    boost::asio::awaitable<void> on_switch_monitor(const LinkPtr& link, const Json& data);

private:
    void use_capture_monitor(int idx);
    boost::asio::awaitable<void> send_screen_config(const LinkPtr& link);
    boost::asio::awaitable<void> stream_screen(LinkPtr link);
    // One pass: sends what the viewer needs, if anything; false when the window was full.
    boost::asio::awaitable<bool> send_next(const LinkPtr& link, bool force);
    void wake();
    Clock::duration pass_interval() const;

    ScreenCaptureEngine& capture_engine_;
    InputInjector& input_injector_;
    std::function<bool()> keep_streaming_;
    std::shared_ptr<CancellableTask> stream_task_;
    bool region_updates_ = false;
    bool force_next_ = false;  // the viewer asked for something that changes the picture
    UpdateWindow window_;
    bool waited_for_window_ = false;  // since the last update sent
    Clock::time_point next_pass_{};
    Clock::time_point last_pass_{};
    boost::asio::steady_timer* pause_ = nullptr;  // the stream's wait, while it waits
    Logger log_{"HostSession"};
};

}  // namespace quillfen
