// The packet dispatch: registration answers, pairing, and each viewer command to its group.
#include "network/host_session/host_session.hpp"

#include "base/base64.hpp"
#include "base/text_escape.hpp"
#include "core/config/app_config.hpp"
#include "core/input_handler/input_injector.hpp"
#include "network/host_session/input_commands.hpp"
#include "network/host_session/relay_connection.hpp"

#include <algorithm>

namespace quillfen {

namespace asio = boost::asio;

namespace {

// Viewer text in a log line: escaped, so it cannot start a line of its own, and short. (The
// audit log escapes and bounds its lines itself.)
constexpr std::size_t kViewerTextBytes = 256;

Json pong_data(const Json& ping) {
    Json data = Json::object();
    data["client_ts"] = member_or(ping, "timestamp", nullptr);
    return data;
}

}  // namespace

void HostSession::audit(const std::string& message) { config_.log_audit(message); }

asio::awaitable<void> HostSession::dispatch(const LinkPtr& link, const WebSocketMessage& message, bool is_text) {
    const auto bytes = bytes_of(message);
    if (is_text) {
        // Nothing but binary packets may come in a sealed session.
        if (link->sealed()) {
            log_.warning("Secure session ended: a packet from the viewer did not open");
            co_await drop_viewer(link);
            co_return;
        }
        if (text_message_is_malformed(bytes)) throw PacketError("text message where a binary packet was expected");
        co_return;
    }
    const ViewerLink::Received received = link->receive(bytes);
    switch (received.arrival) {
        case ViewerLink::Arrival::relay:
            co_await dispatch_relay(link, *received.header.kind, received.header.data, received.payload);
            break;
        case ViewerLink::Arrival::viewer:
            if (received.header.kind) {
                co_await dispatch_viewer(link, *received.header.kind, received.header.data, received.payload);
            }
            break;
        case ViewerLink::Arrival::broken:
            log_.warning("Secure session ended: a packet from the viewer did not open");
            co_await drop_viewer(link);
            break;
        case ViewerLink::Arrival::ignored:
            break;
    }
}

// The packets the relay writes itself, which come plain whatever the viewer's session is.
asio::awaitable<void> HostSession::dispatch_relay(const LinkPtr& link, MessageType type, const Json& data,
                                                  std::span<const std::uint8_t> payload) {
    switch (type) {
        case MessageType::REGISTER_HOST_ACK:
            on_register_ack(data);
            break;
        case MessageType::REGISTER_CHALLENGE:
            co_await on_register_challenge(link, data);
            break;
        case MessageType::PARTNER_CONNECTED:
            co_await on_partner_connected(link, data);
            break;
        case MessageType::PARTNER_DISCONNECTED:
            co_await on_partner_disconnected();
            break;
        case MessageType::SECURE_HANDSHAKE:
            co_await on_secure_handshake(link, data, payload);
            break;
        default:
            break;
    }
}

// The viewer's packets, opened already when its session is sealed.
asio::awaitable<void> HostSession::dispatch_viewer(const LinkPtr& link, MessageType type, const Json& data,
                                                   std::span<const std::uint8_t> payload) {
    switch (type) {
        case MessageType::QUALITY_CHANGE:
            screen_stream_.on_quality_change(data);
            break;
        case MessageType::SCREEN_ACK:
            screen_stream_.on_screen_ack(data);
            break;
        case MessageType::SWITCH_MONITOR:
            co_await screen_stream_.on_switch_monitor(link, data);
            break;
        case MessageType::MOUSE_MOVE:
        case MessageType::MOUSE_DOWN:
        case MessageType::MOUSE_UP:
        case MessageType::MOUSE_DBLCLICK:
        case MessageType::MOUSE_WHEEL:
        case MessageType::KEY_DOWN:
        case MessageType::KEY_UP:
            if (permissions_.input) {
                apply_input_command(type, data, input_injector_);
                screen_stream_.on_input();
            }
            break;
        case MessageType::SYSTEM_ACTION:
            if (permissions_.input) on_system_action(data);
            break;
        case MessageType::PING:
            co_await link->send(MessageType::PONG, pong_data(data));
            break;
        case MessageType::CLIPBOARD_SYNC:
            clipboard_sharing_.on_clipboard_sync(data);
            break;
        case MessageType::FILE_LIST_REQ:
            co_await file_commands_.on_list_request(link, data);
            break;
        case MessageType::FILE_DOWNLOAD_REQ:
            co_await file_commands_.on_download_request(link, data);
            break;
        case MessageType::FILE_CHUNK:
            co_await file_commands_.on_upload_chunk(link, data, payload);
            break;
        case MessageType::VIEWER_FEATURES:
            on_viewer_features(data);
            break;
        case MessageType::TOGGLE_PRIVACY_SCREEN:
            on_toggle_privacy_screen();
            break;
        case MessageType::CHAT_MESSAGE:
            on_chat_message(data);
            break;
        default:
            break;
    }
}

void HostSession::on_register_ack(const Json& data) {
    if (is_on(member_or(data, "success", nullptr))) return;
    log_.error("Host registration rejected: " + loggable(as_text(member_or(data, "error", nullptr)), kViewerTextBytes));
    // The ID is another key's: this host is not registered, which must not read as "ready".
    // Tried again after a growing wait, since a binding ends some time after its host left.
    const Json reason = member_or(data, "reason", nullptr);
    if (reason.is_string() && reason.get_ref<const std::string&>() == ID_OWNED_BY_ANOTHER_KEY) {
        throw RegistrationRefused("The relay gives this Partner ID to another computer");
    }
}

// The relay asks the host to prove its key before the Partner ID is its: the same
// registration again, with the challenge signed.
asio::awaitable<void> HostSession::on_register_challenge(const LinkPtr& link, const Json& data) {
    const Json challenge = member_or(data, "challenge", nullptr);
    const auto bytes = challenge.is_string() ? base64_decode(challenge.get_ref<const std::string&>()) : std::nullopt;
    if (!bytes || bytes->size() != REGISTRATION_CHALLENGE_BYTES) {
        log_.warning("Host registration challenge ignored: it is not " +
                     std::to_string(REGISTRATION_CHALLENGE_BYTES) + " bytes of Base64");
        co_return;
    }
    Json registration = registration_data();
    registration["key_proof"] = base64_encode(host_key_.prove_registration(*bytes, as_text(registration["host_id"])));
    co_await link->send_to_relay(MessageType::REGISTER_HOST, registration);
}

// One step of a key exchange the relay runs between this host and a pending viewer. The
// passwords never leave this host: they only key the exchange.
asio::awaitable<void> HostSession::on_secure_handshake(const LinkPtr& link, const Json& data,
                                                       std::span<const std::uint8_t> payload) {
    std::vector<std::string> passwords;
    {
        std::lock_guard lock(mutex_);
        passwords = {trim(passcode_), trim(permanent_password_)};
    }
    const std::optional<SecurePairing::Reply> reply =
        pairing_.on_step(data, payload, partner_digits(), passwords, Clock::now());
    if (!reply) co_return;
    if (reply->type == MessageType::SECURE_VERDICT && !is_on(reply->data["accepted"])) {
        log_.warning("End-to-end key exchange refused (attempt " + reply->data["attempt"].dump() + ")");
    }
    co_await link->send_to_relay(reply->type, reply->data, reply->payload);
}

// A viewer that comes with an attempt number gets the sealed session of the exchange this host
// confirmed under that number; one without is served plain, unless only sealed sessions are
// allowed. Either way the relay has replaced any earlier viewer.
asio::awaitable<void> HostSession::on_partner_connected(const LinkPtr& link, const Json& data) {
    const Json attempt = member_or(data, "attempt", nullptr);
    std::optional<e2e::HostResult> channel;
    if (!attempt.is_null()) {
        if (const std::optional<std::int64_t> number = attempt_number(data)) {
            channel = pairing_.take_confirmed(*number, Clock::now());
        }
        if (!channel) {
            log_.warning("Refused a viewer whose end-to-end key exchange this host did not confirm");
            co_await drop_viewer(link);
            co_return;
        }
    } else if (require_e2e()) {
        log_.warning("Refused a viewer without end-to-end encryption");
        co_await drop_viewer(link);
        co_return;
    }
    // What the last sealed session asked for goes to nobody else.
    if (link->sealed()) {
        link->close();
        co_await file_commands_.cancel_downloads();
    }
    if (channel) {
        link->use_sealed(std::move(channel->sealer), std::move(channel->opener));
    } else {
        link->use_plain();
    }
    set_secure_state(channel ? std::optional<std::string>(channel->safety_code) : std::nullopt);
    viewer_dropped_ = false;

    const std::string mode = as_text(member_or(data, "mode", "remote_control"));
    log_.info("Partner connected to this host session (Mode: " + loggable(mode, kViewerTextBytes) + ")");
    is_paired_ = true;
    file_commands_.end_uploads();  // a new viewer does not finish the last one's uploads
    viewer_features_ = {};         // nor does it handle what the last one handled
    privacy_state_told_.reset();
    audit("Viewer connected to host session. Partner Mode: " + mode);
    audit(channel ? "Session encrypted end to end." : "Session not encrypted end to end.");
    report(STATUS_CONNECTED, "Viewer is currently connected to this computer");
    co_await screen_stream_.start(link);
    clipboard_sharing_.start();
}

asio::awaitable<void> HostSession::on_partner_disconnected() {
    // A viewer this side stopped serving already: nothing left to end.
    if (viewer_dropped_) {
        viewer_dropped_ = false;
        if (link_ && !is_paired_) {
            if (idle_mode() == ViewerLink::Mode::plain) link_->use_plain();
        }
        co_return;
    }
    log_.info("Partner disconnected from host session");
    const bool was_sealed = link_ && link_->sealed();
    // Whatever is still on its way to the viewer that left goes nowhere; nothing of a sealed
    // session goes out plain.
    if (link_) {
        if (was_sealed || idle_mode() == ViewerLink::Mode::closed) {
            link_->close();
        } else {
            link_->use_plain();
        }
    }
    set_secure_state(std::nullopt);
    co_await end_viewer_session();
    if (was_sealed) co_await file_commands_.cancel_downloads();
}

// What a paired viewer's departure ends: its uploads, the privacy screen, the stream and the
// clipboard's sharing.
asio::awaitable<void> HostSession::end_viewer_session() {
    is_paired_ = false;
    file_commands_.end_uploads();
    privacy_screen_.disable();
    audit("Viewer disconnected from session.");
    co_await screen_stream_.stop();
    clipboard_sharing_.stop();
    report(STATUS_READY, "Ready to connect (Secure)");
}

asio::awaitable<void> HostSession::drop_viewer(const LinkPtr& link) {
    const bool was_sealed = link->sealed();
    link->close();
    viewer_dropped_ = true;
    set_secure_state(std::nullopt);
    if (is_paired_) co_await end_viewer_session();
    if (was_sealed) co_await file_commands_.cancel_downloads();
}

void HostSession::on_system_action(const Json& data) {
    const std::string action = as_text(member_or(data, "action", ""));
    input_injector_.trigger_system_action(action);
    audit("System action triggered: " + action);
}

void HostSession::on_toggle_privacy_screen() {
    const bool active = privacy_screen_.toggle();
    audit(std::string("Privacy Screen (Black Screen) toggled ") + (active ? "ON" : "OFF") + " by viewer.");
    log_.info(std::string("Privacy Screen toggled: ") + (active ? "ACTIVE" : "INACTIVE"));
}

void HostSession::on_viewer_features(const Json& data) {
    viewer_features_ = ViewerFeatures::from_packet(data);
    screen_stream_.use_region_updates(viewer_features_.screen_regions, viewer_features_.screen_copies,
                                      viewer_features_.screen_deflate);
    privacy_state_told_.reset();
    report_privacy_screen();
}

void HostSession::report_privacy_screen() {
    if (!is_paired_ || !viewer_features_.privacy_screen_state) return;
    const bool active = privacy_screen_.is_active();
    if (privacy_state_told_ == active) return;
    privacy_state_told_ = active;
    post_send(MessageType::PRIVACY_SCREEN_STATE, Json{{"active", active}});
}

void HostSession::on_chat_message(const Json& data) {
    Json message = {{"sender", member_or(data, "sender", "Viewer")},
                    {"text", member_or(data, "text", "")},
                    {"timestamp", member_or(data, "timestamp", seconds_since_epoch())},
                    {"is_me", false}};
    {
        std::lock_guard lock(mutex_);
        if (!chat_history_.append(message)) {
            log_.warning("Chat message too large to keep; dropped");
            return;
        }
    }
    if (options_.on_chat_msg) options_.on_chat_msg(message);
}

}  // namespace quillfen
