#include "network/host_session/screen_stream.hpp"

#include "core/capture/screen_capture_engine.hpp"
#include "core/input_handler/input_injector.hpp"
#include "network/host_session/relay_connection.hpp"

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

asio::awaitable<void> ScreenStream::start(const ChannelPtr& connection) {
    co_await send_screen_config(connection);
    co_await stop();
    const auto executor = co_await asio::this_coro::executor;
    stream_task_ = CancellableTask::spawn(executor, stream_screen(connection));
}

asio::awaitable<void> ScreenStream::stop() {
    if (!stream_task_) co_return;
    const auto task = std::move(stream_task_);
    co_await task->cancel_and_wait();
}

void ScreenStream::on_quality_change(const Json& data) {
    capture_engine_.set_quality(as_text(member_or(data, "preset", "balanced")));
}

// Only a monitor the viewer was offered may be chosen; anything else changes nothing. The new
// monitor's first frame is never skipped, since set_monitor forgets the fingerprint.
asio::awaitable<void> ScreenStream::on_switch_monitor(const ChannelPtr& connection, const Json& data) {
    const Json id = member_or(data, "monitor", nullptr);
    if (!id.is_number_integer()) co_return;
    const Json offered = capture_engine_.get_monitor_info();
    const bool known = std::ranges::any_of(offered, [&](const Json& monitor) { return monitor["id"] == id; });
    if (!known) co_return;
    use_capture_monitor(id.get<int>());
    co_await send_screen_config(connection);
}

asio::awaitable<void> ScreenStream::send_screen_config(const ChannelPtr& connection) {
    const Json screen_config = {{"monitors", capture_engine_.get_monitor_info()},
                                {"current_monitor", capture_engine_.monitor_idx()},
                                {"screen_width", capture_engine_.primary_monitor().width},
                                {"screen_height", capture_engine_.primary_monitor().height}};
    co_await connection->send(packet_message(MessageType::SCREEN_CONFIG, screen_config));
}

// Capturing and encoding run on the engine's loop: a frame takes a few milliseconds, and the
// capture engine then needs no lock against the quality changes the dispatch makes.
asio::awaitable<void> ScreenStream::stream_screen(ChannelPtr connection) {
    log_.info("Screen streaming started");
    asio::steady_timer pacing(co_await asio::this_coro::executor);
    try {
        // A new viewer sees the screen at once, even when it has not changed since the last frame.
        bool force = true;
        while (keep_streaming_()) {
            const auto started = std::chrono::steady_clock::now();
            if (std::optional<CapturedFrame> frame = capture_engine_.capture_frame(force)) {
                force = false;
                if (!co_await connection->send(packet_message(MessageType::SCREEN_FRAME, frame->metadata, frame->jpeg))) {
                    throw std::runtime_error("connection closed");
                }
            }
            // max_fps is read every pass, so a quality change applies at once.
            const auto interval = std::chrono::duration<double>(1.0 / std::max(1, capture_engine_.max_fps()));
            const auto spent = std::chrono::steady_clock::now() - started;
            pacing.expires_after(std::max<std::chrono::steady_clock::duration>(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval) - spent,
                std::chrono::milliseconds(1)));
            boost::system::error_code ignored;
            co_await pacing.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) log_.error(std::string("Error in screen streaming loop: ") + e.what());
    } catch (const std::exception& e) {
        log_.error(std::string("Error in screen streaming loop: ") + e.what());
    }
    log_.info("Screen streaming stopped");
}

}  // namespace quillfen
