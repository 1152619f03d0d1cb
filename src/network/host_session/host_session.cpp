// The host engine's construction and the operations other threads call.
#include "network/host_session/host_session.hpp"

#include "base/base64.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/config/app_config.hpp"
#include "network/host_session/relay_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <random>

namespace quillfen {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr const char* kLocalRelay = "ws://127.0.0.1:8765";
// How long a stopping engine waits for its connection's closing handshake and the end of its
// tasks before its loop is stopped regardless.
constexpr auto kStopGrace = std::chrono::seconds(3);

// A stored value that does not count as on, such as the empty default, gives an empty string, so
// callers need to test only for empty.
std::string stored_text(AppConfig& config, std::string_view key) {
    const Json value = config.get(key, "");
    return is_on(value) ? as_trimmed_text(value) : std::string();
}

// Also loads the config. The constructor calls this in its initializer list, so the settings read
// in its body come from the loaded config.
std::string initial_host_id(AppConfig& config) {
    config.load();
    std::string id = stored_text(config, "host_id");
    return id.empty() ? HostSession::generate_id() : id;
}

// Takes out spaces and trims the ends, but checks nothing else: "123 456 789" becomes "123456789",
// while a letter or a dash would stay.
std::string digits_only(std::string_view id) {
    std::string digits;
    for (const char c : id) {
        if (c != ' ') digits += c;
    }
    return trim(digits);
}

// Takes the link and the data by value, because the coroutine runs detached and may go on after
// the task that started it has returned.
asio::awaitable<void> send_to_viewer(std::shared_ptr<ViewerLink> link, MessageType type, Json data) {
    co_await link->send(type, data);
}

asio::awaitable<void> send_to_relay(std::shared_ptr<ViewerLink> link, MessageType type, Json data) {
    co_await link->send_to_relay(type, data);
}

}  // namespace

HostSession::HostSession(AppConfig& config, ScreenCaptureEngine& capture_engine,
                         InputInjector& input_injector, PrivacyControl& privacy_screen,
                         RemoteFileManager& file_manager, ClipboardManager& clipboard, HostSessionOptions options)
    : config_(config),
      capture_engine_(capture_engine),
      input_injector_(input_injector),
      privacy_screen_(privacy_screen),
      options_(std::move(options)),
      tls_(make_relay_tls_context(options_.extra_trusted_ca_pem)),
      host_id_(initial_host_id(config)),
      host_key_(config.host_key_seed()),
      file_commands_(config, file_manager, permissions_),
      screen_stream_(capture_engine, input_injector, [this] { return is_paired_ && is_running_; }),
      clipboard_sharing_(
          clipboard, permissions_, [this](std::function<void()> task) { post_to_loop(std::move(task)); },
          [this](MessageType type, Json data) { post_send(type, std::move(data)); }),
      // A change made while the engine is not running is read when it starts.
      permissions_subscription_(config.on_permissions_change(
          [this](const Permissions& now) { post_to_loop([this, now] { on_permissions_change(now); }); })) {
    // A relay URL given in the options wins over the stored one, and the local relay serves when
    // both are empty.
    relay_url_ = !options_.relay_url.empty() ? options_.relay_url : stored_text(config_, "relay_url");
    if (relay_url_.empty()) relay_url_ = kLocalRelay;
    permanent_password_ = stored_text(config_, "permanent_password");
    // A permanent password doubles as the passcode; without one, each new session object draws a
    // random passcode.
    passcode_ = !permanent_password_.empty() ? permanent_password_ : generate_passcode();
    require_e2e_ = is_on(config_.get("require_e2e", false));
    pairing_ = SecurePairing(options_.secure_pairing);
    // Escape at the host changes the state on the window's thread: the report goes through the loop.
    privacy_screen_.set_on_change([this] { post_to_loop([this] { report_privacy_screen(); }); });
}

// The callbacks capture this, so they are detached before anything else goes. stop() only asks the
// engine to end; the join waits until its thread no longer uses the members, and destroying a
// joinable std::thread would terminate the program.
HostSession::~HostSession() {
    privacy_screen_.set_on_change({});
    permissions_subscription_ = {};
    stop();
    if (thread_.joinable()) thread_.join();
}

std::string HostSession::generate_id() { return AppConfig::_generate_host_id(); }

// Draws each digit by itself and builds text, so leading zeros survive: 0, 0, 4, 2 gives "0042",
// not "42".
std::string HostSession::generate_passcode() {
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string passcode;
    for (int i = 0; i < 4; ++i) passcode += static_cast<char>('0' + digit(source));
    return passcode;
}

void HostSession::start() {
    // The exchange sets the flag and reads its old value in one step, so of two threads calling at
    // once only one starts the engine.
    if (is_running_.exchange(true)) return;
    // Assigning to a std::thread that is still joinable would terminate the program, so this call
    // blocks until the earlier run has ended.
    if (thread_.joinable()) thread_.join();  // an earlier run that was stopped
    thread_ = std::thread([this] { run_engine_thread(); });
}

// Returns without waiting for the engine to end. The connection and timers are touched only in the
// posted task, on the loop's thread; when there is no loop the task is dropped.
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
            // Marked before the close is requested, so the mark is already there for whatever
            // reacts to the close.
            closed_on_purpose_ = true;
            connection->request_close(CloseCode::going_away);
        }
        // A connection attempt or closing handshake that hangs must not hold the engine.
        auto deadline = std::make_shared<asio::steady_timer>(*loop_, kStopGrace);
        // The handler holds the timer. Without its copy the timer would be destroyed when this
        // task returns, which cancels the wait, and the loop would not be stopped after the grace
        // period.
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

// The lock has a block of its own so that it is released before re_register(), which locks mutex_
// again. The other setters follow the same order.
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
        // Keeps the constructor's rule that a permanent password, when there is one, is also the
        // passcode.
        if (!password.empty()) passcode_ = password;
    }
    config_.set("permanent_password", password);
    re_register();
}

// Blank text and the URL already in use change nothing. Without an open connection the new URL is
// only remembered. It is not written to the config here.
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
        // By the time this runs, the connection seen above may have been replaced. Closing the
        // newer one would be needless, so only the same connection is closed.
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
    // The registration data is put together now, on the caller's thread, and sent later on the
    // loop. If the connection goes in between, the posted task finds no link and sends nothing.
    post_relay_send(MessageType::REGISTER_HOST, registration_data());
}

void HostSession::set_require_e2e(bool on) {
    {
        std::lock_guard lock(mutex_);
        if (require_e2e_ == on) return;
        require_e2e_ = on;
    }
    log_.info(std::string("End-to-end encryption ") + (on ? "required" : "no longer required"));
    re_register();
    // A viewer served without encryption is served no longer.
    post_to_loop([this] {
        if (!link_) return;
        // An encrypted link already meets the stricter rule, and a viewer being dropped must not
        // be dropped twice.
        if (link_->sealed() || viewer_dropped_) return;
        // Asks for the setting again instead of using `on`, because it may have been switched back
        // before this task ran.
        if (is_paired_ && require_e2e()) {
            log_.warning("Refused a viewer without end-to-end encryption");
            asio::co_spawn(*loop_, drop_viewer(link_), asio::detached);
        } else if (!is_paired_) {
            // A link without a paired viewer is put in the mode that idle_mode() would give it:
            // closed when encryption is required, plain otherwise.
            if (require_e2e()) {
                link_->close();
            } else {
                link_->use_plain();
            }
        }
    });
}

bool HostSession::require_e2e() const {
    std::lock_guard lock(mutex_);
    return require_e2e_;
}

// The safety code doubles as the flag, so the two cannot disagree: set_secure_state() with no
// value also ends the secure state.
bool HostSession::secure_session() const {
    std::lock_guard lock(mutex_);
    return safety_code_.has_value();
}

std::optional<std::string> HostSession::safety_code() const {
    std::lock_guard lock(mutex_);
    return safety_code_;
}

void HostSession::set_secure_state(const std::optional<std::string>& safety_code) {
    std::lock_guard lock(mutex_);
    safety_code_ = safety_code;
}

ViewerLink::Mode HostSession::idle_mode() const {
    return require_e2e() ? ViewerLink::Mode::closed : ViewerLink::Mode::plain;
}

std::string HostSession::partner_digits() const { return digits_only(host_id_); }

// True means that the message was recorded and handed to the loop, not that the viewer has
// received it. Blank text, no paired viewer or no connection gives false and leaves the history as
// it was.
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

// A host that requires end-to-end encryption gives the relay a fresh random token in place of
// its passwords: the relay then holds nothing that would let a viewer in.
Json HostSession::registration_data() const {
    // One lock covers all the fields, so the passwords and the encryption setting belong to the
    // same moment. require_e2e_ is read directly because require_e2e() would lock mutex_ a second
    // time.
    std::lock_guard lock(mutex_);
    Json data = {{"host_id", digits_only(host_id_)},
                 {"passcode", require_e2e_ ? secure_only_token() : trim(passcode_)},
                 {"permanent_password", require_e2e_ ? std::string() : trim(permanent_password_)},
                 {"info", {{"monitors", capture_engine_.get_monitor_info()}, {"os", "Windows"}}},
                 {"host_key", base64_encode(host_key_.public_key())},
                 {"secure_pairing", true}};
    if (require_e2e_) data["secure_only"] = true;
    return data;
}

void HostSession::report(const char* status, const std::string& text) {
    if (options_.on_status_change) options_.on_status_change(status, text);
}

// Returns false and drops the task when there is no loop. asio::post never runs the task inside
// the call, so a task that locks mutex_ itself does not meet the lock held here.
bool HostSession::post_to_loop(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!loop_) return false;
    asio::post(*loop_, std::move(task));
    return true;
}

// Sends through whatever link is open when the task runs, sealed when its session is.
void HostSession::post_send(MessageType type, Json data) {
    post_to_loop([this, type, data = std::move(data)]() mutable {
        if (link_) asio::co_spawn(*loop_, send_to_viewer(link_, type, std::move(data)), asio::detached);
    });
}

// Sends on whatever connection is open when the task runs: a newer one registers the same values.
void HostSession::post_relay_send(MessageType type, Json data) {
    post_to_loop([this, type, data = std::move(data)]() mutable {
        if (link_) asio::co_spawn(*loop_, send_to_relay(link_, type, std::move(data)), asio::detached);
    });
}

// Packets that arrive after this task see the new gates: the store posted it before
// returning from the change.
void HostSession::on_permissions_change(const Permissions& permissions) {
    // The copy is replaced first, because clipboard_sharing_ holds a reference to it and
    // follow_gate() reads the new value through that.
    permissions_ = permissions;
    clipboard_sharing_.follow_gate();
}

}  // namespace quillfen
