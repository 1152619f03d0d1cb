#include "network/relay_server/relay_hub.hpp"

#include "base/ascii_text.hpp"
#include "base/base64.hpp"
#include "base/text_escape.hpp"
#include "core/protocol/host_key.hpp"
#include "network/relay_server/relay_answers.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <span>
#include <stdexcept>

namespace quillfen {
namespace {

using relay::failure;
using relay::partner_id_of;
using relay::reason;

constexpr std::size_t kListedIdsInWarning = 20;

// A member that is the JSON value true; anything else (absent, another type) is false.
bool flag_member(const Json& data, const char* name) {
    const auto it = data.find(name);
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

// The bytes of a Base64 member of exactly `size` bytes; nullopt for anything else.
std::optional<std::string> decoded_member(const Json& data, const char* name, std::size_t size) {
    const auto it = data.find(name);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    const auto bytes = base64_decode(it->get_ref<const std::string&>());
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

RelayHub::RelayHub(boost::asio::any_io_executor executor, std::size_t paired_message_bytes,
                   PairingLimits pairing_limits, IdBindings::Clock::duration keep_id_bindings)
    : id_bindings_(keep_id_bindings),
      paired_message_bytes_(paired_message_bytes),
      pending_(pairing_limits),
      pairing_timer_(executor),
      renew_timer_(executor) {}

bool queue_packet(WebSocketChannel& peer, MessageType type, const Json& data, std::span<const std::uint8_t> payload) {
    return peer.enqueue(message_of(serialize_packet(type, data, payload)));
}

boost::asio::awaitable<bool> send_packet(WebSocketChannel& peer, MessageType type, const Json& data) {
    co_return queue_packet(peer, type, data);
}

RelayHub::Handling RelayHub::handling_of(const WebSocketMessage& message, bool is_text) {
    if (is_text) return Handling::hub;
    std::optional<PacketOutline> outline;
    try {
        outline = outline_packet(bytes_of(message));
    } catch (const std::exception&) {
        return Handling::hub;  // which reads it again, and ends the connection with an error
    }
    if (!outline || !outline->is_packet) return Handling::hub;
    if (!outline->kind) return Handling::forward;
    switch (*outline->kind) {
        case MessageType::REGISTER_HOST:
        case MessageType::CONNECT_PARTNER:
        case MessageType::SECURE_CONNECT:
        case MessageType::SECURE_HANDSHAKE:
        case MessageType::SECURE_VERDICT:
            return Handling::hub;
        default:
            return Handling::forward;
    }
}

boost::asio::awaitable<bool> RelayHub::on_message(const PeerPtr& self, RelaySessionState& state, WebSocketMessage message,
                                                  bool is_text) {
    if (is_text) {
        if (text_message_is_malformed(bytes_of(message))) throw std::runtime_error("text message where a binary packet was expected");
        co_return true;
    }
    // Forwarded packets are only outlined: validated and typed without building a tree.
    const auto outline = outline_packet(bytes_of(message));
    if (!outline || !outline->is_packet) co_return true;
    // A linked viewer's exchange steps are for its host's node; a new request starts over here.
    if (state.role == "linked" && outline->kind &&
        (*outline->kind == MessageType::SECURE_HANDSHAKE || *outline->kind == MessageType::SECURE_VERDICT)) {
        const auto linked = linked_.find(self.get());
        if (linked != linked_.end()) {
            const PeerPtr link = linked->second.link;
            co_await link->send(std::move(message));
        }
        co_return true;
    }
    if (outline->kind) {
        switch (*outline->kind) {
            case MessageType::REGISTER_HOST:
                co_return co_await register_host(self, state, parse_packet_header(bytes_of(message))->data);
            case MessageType::CONNECT_PARTNER:
                co_return co_await connect_partner(self, state, parse_packet_header(bytes_of(message))->data, bytes_of(message));
            // The exchange's messages are the relay's to handle: never forwarded as they came.
            case MessageType::SECURE_CONNECT:
                co_return co_await secure_connect(self, state, parse_packet_header(bytes_of(message))->data, bytes_of(message));
            case MessageType::SECURE_HANDSHAKE:
                secure_step(self, bytes_of(message));
                co_return true;
            case MessageType::SECURE_VERDICT:
                co_return co_await secure_verdict(self, parse_packet_header(bytes_of(message))->data);
            default:
                break;
        }
    }
    // Anything else is forwarded by the connection's handler, along its route.
    co_return true;
}

boost::asio::awaitable<bool> RelayHub::register_host(const PeerPtr& self, RelaySessionState& state, const Json& data) {
    // A connection holds at most one pairing attempt, and taking a role ends it first.
    end_viewer_attempt(*self, PairingEnd::viewer_moved_on);
    const std::string host_id = partner_id_of(member_or(data, "host_id", ""));
    std::string passcode = as_trimmed_text(member_or(data, "passcode", ""));
    std::string permanent_password = as_trimmed_text(member_or(data, "permanent_password", ""));
    Json info = member_or(data, "info", Json::object());
    const bool secure_pairing = flag_member(data, "secure_pairing");
    const bool secure_only = flag_member(data, "secure_only");

    const bool too_large = host_id.size() > MAX_PARTNER_ID_BYTES || passcode.size() > MAX_PASSWORD_BYTES ||
                           permanent_password.size() > MAX_PASSWORD_BYTES ||
                           to_spaced_json(info).size() > MAX_HOST_INFO_BYTES;
    if (host_id.empty() || passcode.empty() || too_large) co_return co_await refuse_registration(*self);

    std::string key;
    const KeyProof proof = check_host_key(state, host_id, data, key);
    if (proof == KeyProof::refused) co_return co_await refuse_registration(*self);
    if (proof == KeyProof::challenge) {
        // Built apart: GCC 12 miscompiles a braced initializer inside a co_await expression.
        Json challenge = Json::object();
        challenge["challenge"] = base64_encode(bytes_of_text(state.challenge));
        co_await send_packet(*self, MessageType::REGISTER_CHALLENGE, challenge);
        co_return true;
    }
    // An ID bound to a host key goes only to a registration that proves that key.
    if (!id_bindings_.permits(host_id, key, LoginThrottle::Clock::now())) {
        log_.warning("Registration refused for Host ID '" + loggable(host_id) + "': it belongs to another host key");
        co_return co_await refuse_registration(*self, !key.empty());
    }

    if (cluster_ && !co_await claim_in_directory(self, host_id, key)) co_return true;

    // Re-registering the ID it already holds keeps the connection's pairing (the host does
    // this on every password change); anything else first undoes its earlier role.
    if (!(state.role == "host" && state.client_id == host_id)) co_await leave_role(self, state);

    if (auto it = hosts_.find(host_id); it != hosts_.end() && it->second.ws != self) {
        co_await end_registration(host_id);
        // Another connection may have taken the ID meanwhile: this one then lost the race and
        // is displaced like any replaced host.
        it = hosts_.find(host_id);
        if (it != hosts_.end() && it->second.ws != self) {
            self->request_close(CloseCode::normal);
            co_return false;
        }
        if (!id_bindings_.permits(host_id, key, LoginThrottle::Clock::now())) {
            co_return co_await refuse_registration(*self, !key.empty());
        }
    }

    HostEntry& entry = store_host(host_id);
    if (entry.ws != self) entry.viewer_ws.reset();
    entry.ws = self;
    entry.route = state.route;
    state.route->point_at(entry.viewer_ws, true);
    entry.passcode = std::move(passcode);
    entry.permanent_password = std::move(permanent_password);
    entry.info = std::move(info);
    entry.secure_pairing = secure_pairing;
    entry.secure_only = secure_only;
    entry.key = key;
    entry.address = state.address;
    state.role = "host";
    state.client_id = host_id;
    state.host_key = key;
    id_bindings_.hold(host_id, key, state.address, LoginThrottle::Clock::now());

    std::string summary = "Perm pass: ";
    summary += entry.permanent_password.empty() ? "NONE" : "SET";
    if (secure_pairing || secure_only) summary += secure_only ? ", E2E: REQUIRED" : ", E2E: OFFERED";
    log_.info("Host registered: " + loggable(host_id) + " (" + summary + ")");
    const Json ack = {{"success", true}, {"host_id", host_id}};
    co_await send_packet(*self, MessageType::REGISTER_HOST_ACK, ack);
    co_return true;
}

boost::asio::awaitable<void> RelayHub::end_registration(const std::string& host_id) {
    const auto it = hosts_.find(host_id);
    if (it == hosts_.end()) co_return;
    const PeerPtr previous = it->second.ws;
    co_await previous->close();
    // The old connection's own end-of-connection steps normally ran while we waited, but its
    // handler may be held up sending to a slow viewer: then its departure happens here, viewer
    // told and all.
    const auto still = hosts_.find(host_id);
    if (still != hosts_.end() && still->second.ws == previous) co_await unregister_host(previous, host_id);
}

boost::asio::awaitable<bool> RelayHub::refuse_registration(WebSocketChannel& self, bool tell_owned) {
    Json refusal = failure("Invalid ID or Passcode");
    // Only a host that named a key knows what this means; others see the answer they always saw.
    if (tell_owned) refusal["reason"] = std::string(ID_OWNED_BY_ANOTHER_KEY);
    co_await send_packet(self, MessageType::REGISTER_HOST_ACK, refusal);
    co_return true;
}

RelayHub::KeyProof RelayHub::check_host_key(RelaySessionState& state, const std::string& host_id, const Json& data,
                                            std::string& key) {
    if (!data.contains("host_key")) return KeyProof::none;
    const auto named = decoded_member(data, "host_key", HOST_PUBLIC_KEY_BYTES);
    if (!named) return KeyProof::refused;
    key = *named;
    // Proven on this connection already: the host re-registers on every password change.
    if (state.role == "host" && state.client_id == host_id && state.host_key == key) return KeyProof::proven;
    const auto challenge_anew = [&state] {
        const KeyBytes fresh = random_key_bytes(REGISTRATION_CHALLENGE_BYTES);
        state.challenge.assign(fresh.begin(), fresh.end());
        return KeyProof::challenge;
    };
    // A registration sent again before the challenge was answered (a password change just
    // after connecting) gets the same challenge, so either answer counts.
    if (!data.contains("key_proof")) return state.challenge.empty() ? challenge_anew() : KeyProof::challenge;
    // A challenge answers once: taken here, right or wrong. A proof with no challenge
    // outstanding (a replay) is answered with a new one.
    const std::string challenge = std::exchange(state.challenge, {});
    if (challenge.empty()) return challenge_anew();
    const auto proof = decoded_member(data, "key_proof", REGISTRATION_PROOF_BYTES);
    if (!proof) return KeyProof::refused;
    return registration_proof_valid(bytes_of_text(key), bytes_of_text(challenge), host_id, bytes_of_text(*proof))
               ? KeyProof::proven
               : KeyProof::refused;
}

boost::asio::awaitable<bool> RelayHub::refuse_throttled(const PeerPtr& self, const std::string& host_id,
                                                        const std::string& address) {
    log_.warning("Too many failed attempts for Host ID '" + loggable(host_id) + "' from " + address);
    co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK, failure("Too many failed attempts. Try again later."));
    co_return true;
}

boost::asio::awaitable<bool> RelayHub::connect_partner(const PeerPtr& self, RelaySessionState& state, const Json& data,
                                                       std::span<const std::uint8_t> request) {
    const std::string host_id = partner_id_of(member_or(data, "partner_id", ""));
    const std::string password = as_trimmed_text(member_or(data, "partner_passcode", ""));
    const Json mode = member_or(data, "mode", "remote_control");
    const Json viewer_info = member_or(data, "viewer_info", Json::object());

    log_.info("Connection attempt for Partner ID: '" + loggable(host_id) + "' (Total active hosts: " +
              std::to_string(hosts_.size()) + ")");
    end_viewer_attempt(*self, PairingEnd::viewer_moved_on);
    if (co_await locate_host(self, state, host_id, request) != Located::here) co_return true;

    const auto now = LoginThrottle::Clock::now();
    const std::string& address = state.address;
    const HostEntry& candidate = hosts_.at(host_id);
    // Such a host's relay passcode is a random stand-in: it takes viewers only through the exchange.
    if (candidate.secure_only) {
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK,
                             failure("This host accepts only end-to-end encrypted sessions."));
        co_return true;
    }
    const bool accepted = password == candidate.passcode ||
                          (!candidate.permanent_password.empty() && password == candidate.permanent_password);
    if (!accepted) {
        throttle_.record_failure(host_id, address, now);
        log_.warning("Incorrect password for Host ID '" + loggable(host_id) + "'");
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK, failure("Incorrect Partner Password."));
        co_return true;
    }
    co_return co_await pair(self, state, host_id, mode, viewer_info, std::nullopt);
}

boost::asio::awaitable<RelayHub::Located> RelayHub::locate_host(const PeerPtr& self, RelaySessionState& state,
                                                                const std::string& host_id,
                                                                std::span<const std::uint8_t> request) {
    // Counting lookups of unknown IDs per address keeps anyone from listing the online hosts;
    // an address over that limit is refused before the lookup, so the answer reveals nothing.
    // In a cluster the directory counts them over every node.
    const std::string& address = state.address;
    if (throttle_.lookups_blocked(address, LoginThrottle::Clock::now())) {
        co_await refuse_throttled(self, host_id, address);
        co_return Located::answered;
    }
    if (cluster_) {
        const auto found = co_await directory_->find(host_id, address);
        const bool here = hosts_.contains(host_id);
        // A host registered here is still found while the directory is away.
        if (!found && !here) {
            co_await refuse_without_directory(self, MessageType::CONNECT_PARTNER_ACK);
            co_return Located::answered;
        }
        if (found && found->blocked) {
            co_await refuse_throttled(self, host_id, address);
            co_return Located::answered;
        }
        if (found && !here && !found->node.empty() && found->node != node_name_ && !state.via_node_link) {
            co_return co_await link_viewer(self, state, found->node, host_id, request);
        }
    }
    const auto now = LoginThrottle::Clock::now();
    if (!hosts_.contains(host_id)) {
        throttle_.record_unknown_id(address, now);
        log_.warning("Partner ID '" + loggable(host_id) + "' not found in active hosts: " + describe_registered_ids());
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK,
                             relay::not_found(host_id));
        co_return Located::answered;
    }
    if (throttle_.blocked(host_id, address, now)) {
        co_await refuse_throttled(self, host_id, address);
        co_return Located::answered;
    }
    co_return Located::here;
}

boost::asio::awaitable<bool> RelayHub::pair(const PeerPtr& self, RelaySessionState& state, const std::string& host_id,
                                            const Json& mode, const Json& viewer_info,
                                            std::optional<std::uint64_t> attempt) {
    co_await leave_role(self, state);
    auto it = hosts_.find(host_id);  // leaving a role may have sent messages and let others run
    if (it == hosts_.end()) {
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK,
                             relay::not_found(host_id));
        co_return true;
    }

    // Change both tables before any send, so nothing seen while sending is half-paired.
    HostEntry& entry = it->second;
    PeerPtr replaced = std::move(entry.viewer_ws);
    if (replaced) {
        const auto old = viewers_.find(replaced.get());
        if (old != viewers_.end() && old->second.host_id == host_id) {
            old->second.route->point_at(nullptr);
            viewers_.erase(old);
        }
    }
    entry.viewer_ws = self;
    entry.route->point_at(self);
    viewers_[self.get()] = ViewerEntry{host_id, entry.ws, state.route};
    state.route->point_at(entry.ws, true);
    state.role = "viewer";
    state.client_id = host_id;
    // The connection's handler sets this before each read; a viewer paired by its host's verdict
    // is already waiting in a read under the unpaired limit.
    self->set_message_limit(paired_message_bytes_);
    const PeerPtr host_ws = entry.ws;
    Json ack = {{"success", true}, {"partner_id", host_id}, {"host_info", entry.info.is_null() ? Json::object() : entry.info},
                {"mode", mode}};
    Json announcement = {{"mode", mode}, {"viewer_info", viewer_info}};
    if (attempt) {
        ack["secure"] = true;
        announcement["attempt"] = *attempt;
        announcement["secure"] = true;
    }

    if (replaced) co_await send_packet(*replaced, MessageType::PARTNER_DISCONNECTED, reason("Replaced by new session"));
    log_.info("Viewer paired successfully with Host: " + loggable(host_id));
    co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK, ack);
    // A host that is already gone cannot be told: that ends this viewer's session.
    co_return co_await send_packet(*host_ws, MessageType::PARTNER_CONNECTED, announcement);
}

boost::asio::awaitable<void> RelayHub::on_disconnect(const PeerPtr& self, RelaySessionState& state) {
    // First, while the state an attempt points at still lives.
    end_viewer_attempt(*self, PairingEnd::viewer_left);
    end_hosted_attempts(*self, PairingEnd::host_gone);
    co_await leave_role(self, state);
}

boost::asio::awaitable<void> RelayHub::leave_role(const PeerPtr& self, RelaySessionState& state) {
    if (state.role == "host") co_await unregister_host(self, state.client_id);
    if (state.role == "viewer") co_await unpair_viewer(self);
    if (const auto linked = linked_.find(self.get()); state.role == "linked" && linked != linked_.end()) {
        linked->second.link->request_close(CloseCode::normal);
        linked_.erase(linked);
    }
    // The route stays the connection's own; everything else is forgotten.
    std::shared_ptr<ForwardRoute> route = std::move(state.route);
    std::string address = std::move(state.address);
    const bool via_node_link = state.via_node_link;
    state = {};
    state.route = std::move(route);
    state.address = std::move(address);
    state.via_node_link = via_node_link;
    if (state.route) state.route->point_at(nullptr, false);
}

boost::asio::awaitable<void> RelayHub::unregister_host(const PeerPtr& self, const std::string& host_id) {
    const auto it = hosts_.find(host_id);
    // A late clean-up must never remove a newer registration of the same ID.
    if (it == hosts_.end() || it->second.ws != self) co_return;
    end_hosted_attempts(*self, PairingEnd::host_left, &host_id);
    const PeerPtr viewer = std::move(it->second.viewer_ws);
    // Only the connection that holds the registration speaks for that host; its viewer keeps
    // its route to the departed host, whose connection is ending.
    it->second.route->point_at(nullptr);
    const std::string address = std::move(it->second.address);
    erase_host(it);
    id_bindings_.release(host_id, LoginThrottle::Clock::now());
    if (viewer) co_await send_packet(*viewer, MessageType::PARTNER_DISCONNECTED, reason("Host disconnected"));
    log_.info("Host disconnected: " + loggable(host_id));
    if (cluster_) co_await release_in_directory(host_id, address);
}

boost::asio::awaitable<void> RelayHub::unpair_viewer(const PeerPtr& self) {
    const auto it = viewers_.find(self.get());
    if (it == viewers_.end()) co_return;
    const std::string host_id = std::move(it->second.host_id);
    it->second.route->point_at(nullptr);
    viewers_.erase(it);

    PeerPtr host_ws;
    if (const auto host = hosts_.find(host_id);
        host != hosts_.end() && (!host->second.viewer_ws || host->second.viewer_ws == self)) {
        host->second.viewer_ws.reset();
        host->second.route->point_at(nullptr);
        host_ws = host->second.ws;
    }
    if (host_ws) co_await send_packet(*host_ws, MessageType::PARTNER_DISCONNECTED, reason("Viewer disconnected"));
    log_.info("Viewer disconnected");
}

RelayHub::HostEntry& RelayHub::store_host(const std::string& host_id) {
    auto [it, inserted] = hosts_.try_emplace(host_id);
    if (inserted) it->second.order = registration_order_.insert(registration_order_.end(), host_id);
    return it->second;
}

void RelayHub::erase_host(std::unordered_map<std::string, HostEntry>::iterator it) {
    registration_order_.erase(it->second.order);
    hosts_.erase(it);
}

// The registered IDs in registration order, bounded so the line stays short on a busy relay.
std::string RelayHub::describe_registered_ids() const {
    std::string text = "[";
    std::size_t listed = 0;
    for (const auto& id : registration_order_) {
        if (listed == kListedIdsInWarning) break;
        if (listed++ > 0) text += ", ";
        // Appended piece by piece: GCC 12 takes "'" + text for an overlapping copy in Release builds.
        text += '\'';
        text += loggable(id);
        text += '\'';
    }
    text += ']';
    if (hosts_.size() > listed) {
        text += " and ";
        text += std::to_string(hosts_.size() - listed);
        text += " more";
    }
    return text;
}

}  // namespace quillfen
