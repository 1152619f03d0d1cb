#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "core/config/app_config.hpp"
#include "core/config/permissions.hpp"
#include "core/privacy_screen/privacy_control.hpp"
#include "core/protocol/host_key.hpp"
#include "core/protocol/packet.hpp"
#include "network/host_session/chat_history.hpp"
#include "network/host_session/clipboard_sharing.hpp"
#include "network/host_session/file_commands.hpp"
#include "network/host_session/screen_stream.hpp"
#include "network/host_session/secure_pairing.hpp"
#include "network/host_session/viewer_features.hpp"
#include "network/host_session/viewer_link.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillfen {

class ClipboardManager;
class RemoteFileManager;
class ScreenCaptureEngine;
class InputInjector;

// Status words the application is told about, each with its text for the user.
inline constexpr const char* STATUS_CONNECTING = "connecting";
inline constexpr const char* STATUS_READY = "ready";
inline constexpr const char* STATUS_CONNECTED = "connected";
inline constexpr const char* STATUS_DISCONNECTED = "disconnected";

// The relay refused the registration because the Partner ID belongs to another host's key.
struct RegistrationRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using StatusCallback = std::function<void(const std::string& status, const std::string& text)>;
using ChatCallback = std::function<void(const Json& message)>;

struct HostSessionOptions {
    // The relay to use; empty for the stored relay_url, else the local relay.
    std::string relay_url;
    StatusCallback on_status_change;  // called on the engine thread
    ChatCallback on_chat_msg;         // called on the engine thread
    WebSocketSettings websocket;
    // PEM certificates trusted for wss:// besides the system's store (a relay with its own CA).
    std::string extra_trusted_ca_pem;
    // Waits after failed connections: first, growing by the factor up to the longest.
    std::chrono::duration<double> first_retry_delay{1.0};
    double retry_delay_factor = 1.5;
    std::chrono::duration<double> longest_retry_delay{5.0};
    // A relay that closes the connection this soon after the registration was sent has most
    // likely handed the Partner ID to another host: that close waits like a failure.
    std::chrono::duration<double> displacement_window{5.0};
    // Key exchanges in progress at once, and how long each may take.
    SecurePairingLimits secure_pairing;
};

// The host engine: keeps one connection to the relay on a thread of its own, registers the
// Partner ID and passwords there, reconnects with back-off, streams the screen to a paired
// viewer and carries out the viewer's commands. Its public operations may be called from any
// thread; they change fields under the session's lock and post any network work to the
// engine's loop. The capture engine, injector, privacy screen, file manager and clipboard are
// used on the engine thread only, from start() until the session is stopped and destroyed.
// The permission gates are the engine's own copy, which the store's changes reach as tasks
// posted to the engine's loop.
class HostSession {
public:
    HostSession(AppConfig& config, ScreenCaptureEngine& capture_engine, InputInjector& input_injector,
                PrivacyControl& privacy_screen, RemoteFileManager& file_manager, ClipboardManager& clipboard,
                HostSessionOptions options = {});
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    static std::string generate_id();
    // Four random digits; a leading zero stays.
    static std::string generate_passcode();

    // Starts the engine thread; nothing when it runs already.
    void start();
    // Closes the connection and ends the engine thread (it is joined by the destructor).
    void stop();

    void set_passcode(const Json& new_pass);
    void set_permanent_password(const Json& new_pass);
    void update_relay_url(const Json& new_url);
    // "Require end-to-end encryption": registers anew (with secure_only and no real password
    // when on), and when on stops serving a viewer whose session is not sealed.
    void set_require_e2e(bool on);
    // Sends the current registration on the open connection, if any.
    void re_register();
    // Sends a chat message from the host to the paired viewer and keeps it in the history.
    // False, and nothing sent, when no viewer is paired or the text is blank.
    bool send_chat_message(const std::string& text);

    const std::string& host_id() const { return host_id_; }
    std::string passcode() const;
    std::string permanent_password() const;
    std::string relay_url() const;
    bool is_running() const { return is_running_; }
    bool is_paired() const { return is_paired_; }
    bool require_e2e() const;
    // Whether the viewer being served has a sealed session, and its six-digit safety code
    // ("123 456"); nullopt when no sealed session runs.
    bool secure_session() const;
    std::optional<std::string> safety_code() const;
    Json chat_history() const;

private:
    using ChannelPtr = std::shared_ptr<WebSocketChannel>;
    using LinkPtr = std::shared_ptr<ViewerLink>;
    using Clock = std::chrono::steady_clock;

    // Connection and registration.
    void run_engine_thread();
    boost::asio::awaitable<void> connection_loop();
    boost::asio::awaitable<void> read_messages(const LinkPtr& link);
    boost::asio::awaitable<void> wait_retry(std::chrono::duration<double> delay);
    Json registration_data() const;
    std::string partner_digits() const;
    void report(const char* status, const std::string& text);
    bool post_to_loop(std::function<void()> task);
    // Sends to the viewer through the current link (sealed when its session is).
    void post_send(MessageType type, Json data);
    // Sends to the relay itself, plain.
    void post_relay_send(MessageType type, Json data);
    // How the link stands while no viewer is served.
    ViewerLink::Mode idle_mode() const;
    void on_permissions_change(const Permissions& permissions);

    // Pairing and the commands that no group of its own takes.
    boost::asio::awaitable<void> dispatch(const LinkPtr& link, const WebSocketMessage& message, bool is_text);
    boost::asio::awaitable<void> dispatch_relay(const LinkPtr& link, MessageType type, const Json& data,
                                                std::span<const std::uint8_t> payload);
    boost::asio::awaitable<void> dispatch_viewer(const LinkPtr& link, MessageType type, const Json& data,
                                                 std::span<const std::uint8_t> payload);
    void on_register_ack(const Json& data);
    boost::asio::awaitable<void> on_register_challenge(const LinkPtr& link, const Json& data);
    boost::asio::awaitable<void> on_secure_handshake(const LinkPtr& link, const Json& data,
                                                     std::span<const std::uint8_t> payload);
    boost::asio::awaitable<void> on_partner_connected(const LinkPtr& link, const Json& data);
    boost::asio::awaitable<void> on_partner_disconnected();
    // Stops serving the viewer without the relay's word: streaming stops, its state is cleared,
    // nothing more goes to it or is taken from it until the next PARTNER_CONNECTED.
    boost::asio::awaitable<void> drop_viewer(const LinkPtr& link);
    boost::asio::awaitable<void> end_viewer_session();
    void set_secure_state(const std::optional<std::string>& safety_code);
    void on_system_action(const Json& data);
    void on_toggle_privacy_screen();
    void on_viewer_features(const Json& data);
    // Tells a viewer that asked for it the privacy screen's state, when it differs from what
    // that viewer was told last.
    void report_privacy_screen();
    void on_chat_message(const Json& data);
    void audit(const std::string& message);

    AppConfig& config_;
    ScreenCaptureEngine& capture_engine_;
    InputInjector& input_injector_;
    PrivacyControl& privacy_screen_;
    HostSessionOptions options_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    Logger log_{"HostSession"};

    const std::string host_id_;
    const HostKey host_key_;  // proves at the relay that host_id_ is this host's
    std::atomic<bool> is_running_{false};
    std::atomic<bool> is_paired_{false};

    // Guards the fields below, which other threads read or write.
    mutable std::mutex mutex_;
    std::string relay_url_;
    std::string permanent_password_;
    std::string passcode_;
    bool require_e2e_ = false;
    std::optional<std::string> safety_code_;  // set while a sealed session runs
    ChannelPtr ws_;
    ChatHistory chat_history_;
    boost::asio::io_context* loop_ = nullptr;  // set while the engine's loop exists

    // Engine thread only.
    Permissions permissions_;
    FileCommands file_commands_;
    ScreenStream screen_stream_;
    ClipboardSharing clipboard_sharing_;
    LinkPtr link_;                    // the current connection's
    SecurePairing pairing_;
    bool viewer_dropped_ = false;     // this side stopped serving the viewer the relay still pairs
    ViewerFeatures viewer_features_;  // of the paired viewer
    std::optional<bool> privacy_state_told_;
    std::shared_ptr<boost::asio::steady_timer> retry_timer_;
    bool closed_on_purpose_ = false;  // this side closed the current connection
    std::thread thread_;
    // Ended first by the destructor: no change of the gates reaches a session being destroyed.
    AppConfig::Subscription permissions_subscription_;
};

}  // namespace quillfen
