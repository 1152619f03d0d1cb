// The engine thread: the connection loop with its registration, back-off and reconnects.
#include "network/host_session/host_session.hpp"

#include "core/config/app_config.hpp"
#include "network/host_session/error_text.hpp"
#include "network/host_session/relay_connection.hpp"
#include "network/host_session/retry_backoff.hpp"
#include "network/websocket/periodic.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

namespace quillfen {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Keeps the connection's keep-alive and deadlines running until it ends or the timer is cancelled.
asio::awaitable<void> keep_deadlines(std::shared_ptr<WebSocketChannel> connection,
                                     std::shared_ptr<asio::steady_timer> ticker,
                                     std::chrono::steady_clock::duration interval) {
    co_await run_every(*ticker, interval,
                       [&connection] { return connection->check_deadlines(std::chrono::steady_clock::now()); });
}

}  // namespace

void HostSession::run_engine_thread() {
    asio::io_context loop(1);
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
    }
    // After loop_ is set: a change of the gates from here on is posted to the loop, and runs
    // after this read.
    permissions_ = config_.permissions();
    try {
        screen_stream_.prepare(as_text(config_.get("quality", "balanced")));
        asio::co_spawn(loop, connection_loop(), [&loop](const std::exception_ptr&) { loop.stop(); });
        loop.run();
    } catch (const std::exception& e) {
        log_.error(std::string("Host engine stopped: ") + e.what());
    }
    {
        std::lock_guard lock(mutex_);
        loop_ = nullptr;
        ws_.reset();
    }
    screen_stream_.release();
    // Joins the watch's thread: from here on no clipboard report can reach this session.
    clipboard_sharing_.stop();
    retry_timer_.reset();
    file_commands_.release_downloads();
    file_commands_.end_uploads();
    link_.reset();
    is_paired_ = false;
    // Tasks still pending end with the loop here.
}

asio::awaitable<void> HostSession::connection_loop() {
    const auto executor = co_await asio::this_coro::executor;
    RetryBackoff backoff(options_.first_retry_delay, options_.retry_delay_factor, options_.longest_retry_delay);
    bool displaced_last_time = false;
    while (is_running_) {
        const std::string url = relay_url();
        report(STATUS_CONNECTING, "Connecting to relay server (" + url + ")...");
        std::string failure;
        bool clean_close = false;
        bool refused = false;
        Clock::time_point registered_at;
        ChannelPtr connection;
        auto ticker = std::make_shared<asio::steady_timer>(executor);
        closed_on_purpose_ = false;
        try {
            connection = co_await connect_to_relay(url, options_.websocket, *tls_);
            // A host pushed out again and again by a twin keeps growing its wait.
            if (!displaced_last_time) backoff.reset();
            {
                std::lock_guard lock(mutex_);
                ws_ = connection;
            }
            // No viewer yet, and no exchange the last connection began.
            const LinkPtr link = std::make_shared<ViewerLink>(connection, idle_mode());
            link_ = link;
            pairing_.clear();
            viewer_dropped_ = false;
            set_secure_state(std::nullopt);
            asio::co_spawn(executor, keep_deadlines(connection, ticker, options_.websocket.tick_interval),
                           asio::detached);
            co_await link->send_to_relay(MessageType::REGISTER_HOST, registration_data());
            registered_at = Clock::now();
            report(STATUS_READY, "Ready to connect (Secure)");
            co_await read_messages(link);
            clean_close = true;
        } catch (const RegistrationRefused& e) {
            failure = e.what();
            refused = true;
        } catch (const std::exception& e) {
            failure = error_text(e);
        }

        {
            std::lock_guard lock(mutex_);
            ws_.reset();
        }
        is_paired_ = false;
        // Tasks that still hold the link (downloads) find it closed, sealed or not.
        const bool was_sealed = link_ && link_->sealed();
        if (link_) link_->close();
        link_.reset();
        pairing_.clear();
        set_secure_state(std::nullopt);
        co_await screen_stream_.stop();
        clipboard_sharing_.stop();
        // Nobody is watching any more: the person at the host must get the screen back.
        if (privacy_screen_.is_active()) privacy_screen_.disable();
        file_commands_.end_uploads();
        if (connection) {
            connection->request_close(CloseCode::internal_error);
            co_await connection->close();  // bounded by the close grace, which the ticker enforces
        }
        ticker->cancel();

        // What a sealed session asked for goes to nobody else.
        if (was_sealed) co_await file_commands_.cancel_downloads();

        if (!is_running_) break;
        // A connection this side closed (a new relay URL) ends however its read saw it end.
        if (closed_on_purpose_) failure.clear();
        const bool displaced = clean_close && !closed_on_purpose_ &&
                               Clock::now() - registered_at < options_.displacement_window;
        // Refused again and again (the ID belongs to another host's key): the wait keeps growing.
        displaced_last_time = displaced || refused;
        if (displaced) failure = "Connection closed by the relay right after registration";
        if (failure.empty()) continue;
        log_.warning("Host connection failed/reconnecting: " + failure);
        report(STATUS_DISCONNECTED, "Reconnecting to relay (" + failure + ")...");
        co_await wait_retry(backoff.next_delay());
    }
    // Downloads outlive a connection, not the engine.
    co_await file_commands_.cancel_downloads();
}

asio::awaitable<void> HostSession::wait_retry(std::chrono::duration<double> delay) {
    retry_timer_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    retry_timer_->expires_after(std::chrono::duration_cast<Clock::duration>(delay));
    error_code ignored;
    co_await retry_timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    retry_timer_.reset();
}

// Returns when the relay closed the connection cleanly; throws on any other end and on a
// packet the dispatch cannot handle.
asio::awaitable<void> HostSession::read_messages(const LinkPtr& link) {
    const std::shared_ptr<WebSocketChannel> connection = link->connection();
    for (;;) {
        WebSocketMessage message;
        const ReadResult read = co_await connection->read(message);
        if (read.error == boost::beast::websocket::error::closed) co_return;
        if (read.error) throw boost::system::system_error(read.error);
        if (!is_running_) co_return;
        co_await dispatch(link, message, read.is_text);
    }
}

}  // namespace quillfen
