#include "network/host_session/host_session.hpp"

#include "base/base64.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/config/app_config.hpp"
#include "core/input_handler/input_injector.hpp"
#include "network/host_session/error_text.hpp"
#include "network/host_session/relay_connection.hpp"
#include "network/host_session/retry_backoff.hpp"
#include "network/websocket/periodic.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <random>

namespace quillfen {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr const char* kLocalRelay = "ws://127.0.0.1:8765";
// How long a stopping engine waits for its connection's closing handshake and the end of its
// tasks before its loop is stopped regardless.
constexpr auto kStopGrace = std::chrono::seconds(3);

std::string stored_text(AppConfig& config, std::string_view key) {
    const Json value = config.get(key, "");
    return is_on(value) ? as_trimmed_text(value) : std::string();
}

std::string initial_host_id(AppConfig& config) {
    config.load();
    std::string id = stored_text(config, "host_id");
    return id.empty() ? HostSession::generate_id() : id;
}

std::string digits_only(std::string_view id) {
    std::string digits;
    for (const char c : id) {
        if (c != ' ') digits += c;
    }
    return trim(digits);
}

// Keeps the connection's keep-alive and deadlines running until it ends or the timer is cancelled.
asio::awaitable<void> keep_deadlines(std::shared_ptr<WebSocketChannel> connection,
                                     std::shared_ptr<asio::steady_timer> ticker,
                                     std::chrono::steady_clock::duration interval) {
    co_await run_every(*ticker, interval,
                       [&connection] { return connection->check_deadlines(std::chrono::steady_clock::now()); });
}

asio::awaitable<void> send_detached(std::shared_ptr<WebSocketChannel> connection, WebSocketMessage message) {
    co_await connection->send(std::move(message));
}

}  // namespace

HostSession::HostSession(AppConfig& config, ScreenCaptureEngine& capture_engine,
                         InputInjector& input_injector, PrivacyControl& privacy_screen,
                         RemoteFileManager& file_manager, ClipboardManager& clipboard, HostSessionOptions options)
    : config_(config),
      capture_engine_(capture_engine),
      input_injector_(input_injector),
      privacy_screen_(privacy_screen),
      clipboard_(clipboard),
      options_(std::move(options)),
      file_commands_(config, file_manager),
      tls_(make_relay_tls_context(options_.extra_trusted_ca_pem)),
      host_id_(initial_host_id(config)),
      host_key_(config.host_key_seed()) {
    relay_url_ = !options_.relay_url.empty() ? options_.relay_url : stored_text(config_, "relay_url");
    if (relay_url_.empty()) relay_url_ = kLocalRelay;
    permanent_password_ = stored_text(config_, "permanent_password");
    passcode_ = !permanent_password_.empty() ? permanent_password_ : generate_passcode();
}

HostSession::~HostSession() {
    stop();
    if (thread_.joinable()) thread_.join();
}

std::string HostSession::generate_id() { return AppConfig::_generate_host_id(); }

std::string HostSession::generate_passcode() {
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string passcode;
    for (int i = 0; i < 4; ++i) passcode += static_cast<char>('0' + digit(source));
    return passcode;
}

void HostSession::start() {
    if (is_running_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();  // an earlier run that was stopped
    thread_ = std::thread([this] { run_engine_thread(); });
}

void HostSession::stop() {
    is_running_ = false;
    post_to_loop([this] {
        if (retry_timer_) retry_timer_->cancel();
        ChannelPtr connection;
        {
            std::lock_guard lock(mutex_);
            connection = ws_;
        }
        if (connection) {
            closed_on_purpose_ = true;
            connection->request_close(CloseCode::going_away);
        }
        // A connection attempt or closing handshake that hangs must not hold the engine.
        auto deadline = std::make_shared<asio::steady_timer>(*loop_, kStopGrace);
        deadline->async_wait([this, deadline](error_code ec) {
            if (!ec) loop_->stop();
        });
    });
}

std::string HostSession::passcode() const {
    std::lock_guard lock(mutex_);
    return passcode_;
}

std::string HostSession::permanent_password() const {
    std::lock_guard lock(mutex_);
    return permanent_password_;
}

std::string HostSession::relay_url() const {
    std::lock_guard lock(mutex_);
    return relay_url_;
}

Json HostSession::chat_history() const {
    std::lock_guard lock(mutex_);
    return chat_history_.to_json();
}

void HostSession::set_passcode(const Json& new_pass) {
    {
        std::lock_guard lock(mutex_);
        passcode_ = as_trimmed_text(new_pass);
    }
    re_register();
}

void HostSession::set_permanent_password(const Json& new_pass) {
    const std::string password = as_trimmed_text(new_pass);
    {
        std::lock_guard lock(mutex_);
        permanent_password_ = password;
        if (!password.empty()) passcode_ = password;
    }
    config_.set("permanent_password", password);
    re_register();
}

void HostSession::update_relay_url(const Json& new_url) {
    const std::string url = as_trimmed_text(new_url);
    if (url.empty()) return;
    ChannelPtr connection;
    {
        std::lock_guard lock(mutex_);
        if (url == relay_url_) return;
        relay_url_ = url;
        connection = ws_;
    }
    log_.info("HostSession relay URL changed to " + url);
    if (!connection) return;
    // The connection loop reconnects at once, to the new URL.
    post_to_loop([this, connection] {
        std::lock_guard lock(mutex_);
        if (ws_ != connection) return;
        closed_on_purpose_ = true;
        connection->request_close(CloseCode::normal);
    });
}

void HostSession::re_register() {
    {
        std::lock_guard lock(mutex_);
        if (!ws_) return;
    }
    post_send(MessageType::REGISTER_HOST, registration_data());
}

bool HostSession::send_chat_message(const std::string& text) {
    if (!is_paired_ || trim(text).empty()) return false;
    Json message = {{"sender", "Host"}, {"text", text}, {"timestamp", seconds_since_epoch()}, {"is_me", true}};
    {
        std::lock_guard lock(mutex_);
        if (!ws_) return false;
        chat_history_.append(message);
    }
    post_send(MessageType::CHAT_MESSAGE, std::move(message));
    return true;
}

Json HostSession::registration_data() const {
    std::lock_guard lock(mutex_);
    return {{"host_id", digits_only(host_id_)},
            {"passcode", trim(passcode_)},
            {"permanent_password", trim(permanent_password_)},
            {"info", {{"monitors", capture_engine_.get_monitor_info()}, {"os", "Windows"}}},
            {"host_key", base64_encode(host_key_.public_key())}};
}

void HostSession::report(const char* status, const std::string& text) {
    if (options_.on_status_change) options_.on_status_change(status, text);
}

bool HostSession::post_to_loop(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!loop_) return false;
    asio::post(*loop_, std::move(task));
    return true;
}

// Sends on whatever connection is open when the task runs: a newer one registers the same values.
void HostSession::post_send(MessageType type, Json data) {
    post_to_loop([this, message = packet_message(type, data)]() mutable {
        ChannelPtr connection;
        {
            std::lock_guard lock(mutex_);
            connection = ws_;
        }
        if (connection) asio::co_spawn(*loop_, send_detached(connection, std::move(message)), asio::detached);
    });
}

// Pointer fractions from the viewer address the picture it sees: the captured monitor.
void HostSession::use_capture_monitor(int idx) {
    capture_engine_.set_monitor(idx);
    const auto& monitors = capture_engine_.monitors();
    input_injector_.set_pointer_area(monitors.at(static_cast<std::size_t>(capture_engine_.monitor_idx())),
                                     monitors.front());
}

void HostSession::run_engine_thread() {
    asio::io_context loop(1);
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
    }
    try {
        // The preset chosen in the control page holds from the start.
        capture_engine_.set_quality(as_text(config_.get("quality", "balanced")));
        use_capture_monitor(capture_engine_.monitor_idx());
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
    stream_task_.reset();
    clipboard_gate_task_.reset();
    // Joins the watch's thread: from here on no clipboard report can reach this session.
    clipboard_watch_.reset();
    retry_timer_.reset();
    file_commands_.release_downloads();
    file_commands_.end_uploads();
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
            asio::co_spawn(executor, keep_deadlines(connection, ticker, options_.websocket.tick_interval),
                           asio::detached);
            co_await connection->send(packet_message(MessageType::REGISTER_HOST, registration_data()));
            registered_at = Clock::now();
            report(STATUS_READY, "Ready to connect (Secure)");
            co_await read_messages(connection);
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
        co_await cancel_stream_task();
        co_await stop_clipboard_sharing();
        // Nobody is watching any more: the person at the host must get the screen back.
        if (privacy_screen_.is_active()) privacy_screen_.disable();
        file_commands_.end_uploads();
        if (connection) {
            connection->request_close(CloseCode::internal_error);
            co_await connection->close();  // bounded by the close grace, which the ticker enforces
        }
        ticker->cancel();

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
asio::awaitable<void> HostSession::read_messages(const ChannelPtr& connection) {
    for (;;) {
        WebSocketMessage message;
        const ReadResult read = co_await connection->read(message);
        if (read.error == boost::beast::websocket::error::closed) co_return;
        if (read.error) throw boost::system::system_error(read.error);
        if (!is_running_) co_return;
        co_await dispatch(connection, message, read.is_text);
    }
}

}  // namespace quillfen
