#include "network/host_session/screen_stream.hpp"

#include "core/capture/screen_capture_engine.hpp"
#include "core/input_handler/input_injector.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace quillfen {

namespace asio = boost::asio;

ScreenStream::ScreenStream(ScreenCaptureEngine& capture_engine, InputInjector& input_injector,
                           std::function<bool()> keep_streaming)
    : capture_engine_(capture_engine), input_injector_(input_injector), keep_streaming_(std::move(keep_streaming)) {}

void ScreenStream::prepare(std::string_view quality_preset) {
    // The preset chosen in the control page holds from the start.
    capture_engine_.set_quality(quality_preset);
    use_capture_monitor(capture_engine_.monitor_idx());
}

// Pointer fractions from the viewer address the picture it sees: the captured monitor.
void ScreenStream::use_capture_monitor(int idx) {
    capture_engine_.set_monitor(idx);
    const auto& monitors = capture_engine_.monitors();
    input_injector_.set_pointer_area(monitors.at(static_cast<std::size_t>(capture_engine_.monitor_idx())),
                                     monitors.front());
}

asio::awaitable<void> ScreenStream::start(const LinkPtr& link) {
    co_await send_screen_config(link);
    co_await stop();
    region_updates_ = false;  // a new viewer asks anew
    capture_engine_.use_copies(false);
    capture_engine_.use_palette_stream(false);
    window_.reset();
    const auto executor = co_await asio::this_coro::executor;
    stream_task_ = CancellableTask::spawn(executor, stream_screen(link));
}

asio::awaitable<void> ScreenStream::stop() {
    if (!stream_task_) co_return;
    const auto task = std::move(stream_task_);
    co_await task->cancel_and_wait();
}

// The viewer sees the new preset's picture at once, even on a still screen.
void ScreenStream::on_quality_change(const Json& data) {
    capture_engine_.set_quality(as_text(member_or(data, "preset", "balanced")));
    force_next_ = true;
    wake();
}

void ScreenStream::use_region_updates(bool on, bool copies, bool palette_stream) {
    capture_engine_.use_copies(on && copies);
    capture_engine_.use_palette_stream(on && palette_stream);
    if (!on && !region_updates_) return;
    if (on != region_updates_) window_.reset();  // updates still in flight keep their place otherwise
    region_updates_ = on;
    force_next_ = true;
    wake();
}

void ScreenStream::on_screen_ack(const Json& data) {
    if (!region_updates_) return;
    if (window_.on_ack(data, std::chrono::steady_clock::now()) == UpdateWindow::Ack::accepted) wake();
}

void ScreenStream::wake() {
    if (pause_) pause_->cancel();
}

// Only a monitor the viewer was offered may be chosen; anything else changes nothing. The new
// monitor's first frame is never skipped, since set_monitor forgets the fingerprint.
asio::awaitable<void> ScreenStream::on_switch_monitor(const LinkPtr& link, const Json& data) {
    const Json id = member_or(data, "monitor", nullptr);
    if (!id.is_number_integer()) co_return;
    const Json offered = capture_engine_.get_monitor_info();
    const bool known = std::ranges::any_of(offered, [&](const Json& monitor) { return monitor["id"] == id; });
    if (!known) co_return;
    use_capture_monitor(id.get<int>());
    co_await send_screen_config(link);
}

asio::awaitable<void> ScreenStream::send_screen_config(const LinkPtr& link) {
    const Json screen_config = {{"monitors", capture_engine_.get_monitor_info()},
                                {"current_monitor", capture_engine_.monitor_idx()},
                                {"screen_width", capture_engine_.primary_monitor().width},
                                {"screen_height", capture_engine_.primary_monitor().height}};
    co_await link->send(MessageType::SCREEN_CONFIG, screen_config);
}

// Capturing and encoding run on the engine's loop: a frame takes a few milliseconds, and the
// capture engine then needs no lock against the quality changes the dispatch makes. Passes
// are spaced by the preset's frame rate; a pass that finds the window full waits for an
// acknowledgement instead, so the next update is made from the screen as it is then.
asio::awaitable<void> ScreenStream::stream_screen(LinkPtr link) {
    // Even a viewer that never acknowledges is asked again now and then whether to stop.
    constexpr auto kLongestPause = std::chrono::milliseconds(250);
    log_.info("Screen streaming started");
    asio::steady_timer pause(co_await asio::this_coro::executor);
    pause_ = &pause;
    try {
        // A new viewer sees the screen at once, even when it has not changed since the last frame.
        bool force = true;
        next_pass_ = Clock::now();
        while (keep_streaming_()) {
            Clock::time_point wake_at = next_pass_;
            if (Clock::now() >= next_pass_) {
                const bool forced = force || force_next_;
                force = force_next_ = false;
                last_pass_ = Clock::now();
                // A pass that woke a little late counts from when it was due, or the timer's
                // lateness would add up and the rate fall short of the preset's; a pass late by
                // more is not made up by quicker ones after it.
                const Clock::time_point start = last_pass_ - next_pass_ < pass_interval() / 8 ? next_pass_ : last_pass_;
                if (co_await send_next(link, forced)) {
                    next_pass_ = std::max(start + pass_interval(), Clock::now() + std::chrono::milliseconds(1));
                    wake_at = next_pass_;
                } else {
                    force = forced;  // kept for when the window opens
                    wake_at = Clock::now() + kLongestPause;
                }
            }
            pause.expires_at(std::min(wake_at, Clock::now() + kLongestPause));
            boost::system::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) log_.error(std::string("Error in screen streaming loop: ") + e.what());
    } catch (const std::exception& e) {
        log_.error(std::string("Error in screen streaming loop: ") + e.what());
    }
    pause_ = nullptr;
    log_.info("Screen streaming stopped");
}

// max_fps is read every pass, so a quality change applies at once.
ScreenStream::Clock::duration ScreenStream::pass_interval() const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(1, capture_engine_.max_fps())));
}

// What the viewer did shows on the screen a moment later: the next pass comes then rather
// than at its turn, but never sooner than half a pass after the last, so a stream of pointer
// moves at most doubles the rate.
void ScreenStream::on_input() {
    constexpr auto kInputShown = std::chrono::milliseconds(4);
    const Clock::time_point soon = std::max(Clock::now() + kInputShown, last_pass_ + pass_interval() / 2);
    if (soon >= next_pass_) return;
    next_pass_ = soon;
    wake();
}

asio::awaitable<bool> ScreenStream::send_next(const LinkPtr& link, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!region_updates_) {
        if (std::optional<CapturedFrame> frame = capture_engine_.capture_frame(force)) {
            if (!co_await link->send(MessageType::SCREEN_FRAME, frame->metadata, frame->jpeg)) {
                throw std::runtime_error("connection closed");
            }
        }
        co_return true;
    }
    // The quality follows how often an update had to wait for the window.
    if (!window_.is_open()) {
        waited_for_window_ = true;
        co_return false;
    }
    window_.note_pass(waited_for_window_, capture_engine_.quality(), now);
    waited_for_window_ = false;
    std::optional<RegionUpdate> update =
        capture_engine_.capture_update(force, window_.quality(capture_engine_.quality()), now);
    if (update) {
        const std::int64_t seq = update->metadata["seq"].get<std::int64_t>();
        // Counted as sent before it is queued: its acknowledgement may come before the queue has room again.
        const auto note_sent = [&](std::size_t bytes) { window_.on_sent(seq, bytes, now); };
        if (!co_await link->send(MessageType::SCREEN_UPDATE, update->metadata, update->payload, note_sent)) {
            throw std::runtime_error("connection closed");
        }
    }
    co_return true;
}

}  // namespace quillfen
