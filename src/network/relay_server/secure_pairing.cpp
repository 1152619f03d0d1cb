// The relay's side of the end-to-end pairing: a viewer's SECURE_CONNECT, the key exchange's
// steps between it and the host, and the host's verdict. The relay checks each step's order, side
// and size and writes every packet it passes on itself; it never sees the password, never checks
// the cryptography and never logs the steps' bytes.
#include "network/relay_server/relay_hub.hpp"

#include "base/text_escape.hpp"
#include "network/relay_server/relay_answers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

namespace quillfen {
namespace {

constexpr std::string_view kIncorrectPassword = "Incorrect Partner Password.";

// The attempt number a host names: a non-negative integer, nothing else.
std::optional<std::uint64_t> attempt_number_of(const Json& data) {
    const auto it = data.find("attempt");
    if (it == data.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::string step_member_of(const Json& data) {
    const auto it = data.find("step");
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

boost::asio::awaitable<bool> RelayHub::secure_connect(const PeerPtr& self, RelaySessionState& state, const Json& data,
                                                      std::span<const std::uint8_t> request) {
    const std::string host_id = relay::partner_id_of(member_or(data, "partner_id", ""));
    Json mode = member_or(data, "mode", "remote_control");
    Json viewer_info = member_or(data, "viewer_info", Json::object());

    log_.info("Secure connection attempt for Partner ID: '" + loggable(host_id) + "' (Total active hosts: " +
              std::to_string(hosts_.size()) + ")");
    end_viewer_attempt(*self, PairingEnd::viewer_moved_on);

    // The same checks, in the same order, with the same answers, as a plain CONNECT_PARTNER.
    if (co_await locate_host(self, state, host_id, request) != Located::here) co_return true;
    const auto now = LoginThrottle::Clock::now();
    const std::string& address = state.address;
    const auto it = hosts_.find(host_id);

    std::string_view refusal;
    if (!it->second.secure_pairing) {
        refusal = "The host does not offer end-to-end encryption.";
    } else if (to_spaced_json(mode).size() + to_spaced_json(viewer_info).size() > MAX_PAIRING_DETAILS_BYTES) {
        refusal = "Invalid pairing request.";
    } else {
        switch (pending_.admits(host_id, address)) {
            case PendingPairings::Admission::admitted: break;
            case PendingPairings::Admission::already_under_way:
                refusal = "A pairing attempt for this Partner ID is already under way.";
                break;
            case PendingPairings::Admission::too_many:
                refusal = "Too many pairing attempts are under way; try again shortly.";
                break;
        }
    }
    if (!refusal.empty()) {
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK, relay::failure(refusal));
        co_return true;
    }

    // The pending viewer neither displaces the host's viewer nor takes a role until the verdict.
    PendingPairing started;
    started.partner_id = host_id;
    started.address = address;
    started.viewer = self;
    started.viewer_state = &state;
    started.host = it->second.ws;
    started.mode = std::move(mode);
    started.viewer_info = std::move(viewer_info);
    const PendingPairing& attempt = pending_.start(std::move(started), now);
    watch_deadlines();
    log_.info("Secure pairing attempt " + std::to_string(attempt.number) + " started for Host ID '" +
              loggable(host_id) + "'");
    Json start = Json::object();
    start["attempt"] = attempt.number;
    start["step"] = "start";
    queue_packet(*attempt.host, MessageType::SECURE_HANDSHAKE, start);
    co_return true;
}

void RelayHub::secure_step(const PeerPtr& self, std::span<const std::uint8_t> message) {
    const auto header = parse_packet_header(message);
    if (!header) return;
    const Json& data = header->data;
    if (!data.is_object()) throw std::invalid_argument("secure_handshake data is not an object");
    const std::string step = step_member_of(data);
    // Exactly the bytes binary_len announces and nothing after them; anything else fits no step.
    const std::size_t after_header = message.size() - header->payload_offset;
    const std::size_t bytes =
        header->payload_size == after_header ? after_header : std::numeric_limits<std::size_t>::max();
    const auto payload = message.subspan(header->payload_offset, header->payload_size);

    // A host speaks about one of its own attempts, by number.
    if (const auto number = attempt_number_of(data)) {
        if (PendingPairing* attempt = pending_.find(*number); attempt && attempt->host == self) {
            if (!advance(*attempt, PairingSide::host, step, bytes)) return end_attempt(*number, PairingEnd::host_step);
            Json forwarded = Json::object();
            forwarded["step"] = step;
            queue_packet(*attempt->viewer, MessageType::SECURE_HANDSHAKE, forwarded, payload);
            return;
        }
    }
    // A viewer speaks only about its own attempt, whatever number it names.
    PendingPairing* attempt = pending_.of_viewer(self.get());
    if (!attempt) return;  // nobody's step: dropped
    if (!advance(*attempt, PairingSide::viewer, step, bytes)) {
        return end_attempt(attempt->number, PairingEnd::viewer_step);
    }
    Json forwarded = Json::object();
    forwarded["attempt"] = attempt->number;
    forwarded["step"] = step;
    queue_packet(*attempt->host, MessageType::SECURE_HANDSHAKE, forwarded, payload);
}

boost::asio::awaitable<bool> RelayHub::secure_verdict(const PeerPtr& self, const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("secure_verdict data is not an object");
    const auto number = attempt_number_of(data);
    if (!number) co_return true;
    PendingPairing* attempt = pending_.find(*number);
    if (!attempt || attempt->host != self) co_return true;  // not this host's attempt: dropped

    // Only a verdict after the whole exchange can let a viewer in; any verdict ends the attempt.
    const auto accepted = data.find("accepted");
    const bool let_in = attempt->next == PairingStep::verdict && accepted != data.end() && accepted->is_boolean() &&
                        accepted->get<bool>();
    if (!let_in) {
        end_attempt(*number, PairingEnd::refused);
        co_return true;
    }
    std::optional<PendingPairing> done = pending_.take(*number);
    if (pending_.size() == 0) pairing_timer_.cancel();
    log_.info("Secure pairing attempt " + std::to_string(*number) + " accepted for Host ID '" +
              loggable(done->partner_id) + "'");
    // The host's handler pairs the viewer's connection: the attempt left the table before any
    // step that could let another handler run.
    co_await pair(done->viewer, *done->viewer_state, done->partner_id, done->mode, done->viewer_info, *number);
    co_return true;
}

void RelayHub::end_attempt(std::uint64_t number, PairingEnd why) {
    std::optional<PendingPairing> attempt = pending_.take(number);
    if (!attempt) return;
    if (pending_.size() == 0) pairing_timer_.cancel();

    // Every attempt that does not end in an accepted verdict is a wrong password.
    throttle_.record_failure(attempt->partner_id, attempt->address, LoginThrottle::Clock::now());
    log_.info("Secure pairing attempt " + std::to_string(number) + " for Host ID '" + loggable(attempt->partner_id) +
              "' ended: " + std::string(describe(why)));
    log_.warning("Incorrect password for Host ID '" + loggable(attempt->partner_id) + "'");
    if (why != PairingEnd::viewer_left) {
        queue_packet(*attempt->viewer, MessageType::CONNECT_PARTNER_ACK, relay::failure(kIncorrectPassword));
    }
    // A host that gave a verdict knows; one still connected is told to drop its state.
    if (why != PairingEnd::refused && why != PairingEnd::host_gone) {
        Json abandoned = Json::object();
        abandoned["attempt"] = number;
        abandoned["step"] = "abandoned";
        queue_packet(*attempt->host, MessageType::SECURE_HANDSHAKE, abandoned);
    }
}

void RelayHub::end_viewer_attempt(const WebSocketChannel& viewer, PairingEnd why) {
    if (const PendingPairing* attempt = pending_.of_viewer(&viewer)) end_attempt(attempt->number, why);
}

void RelayHub::end_hosted_attempts(const WebSocketChannel& host, PairingEnd why, const std::string* host_id) {
    for (const std::uint64_t number : pending_.of_host(&host)) {
        const PendingPairing* attempt = pending_.find(number);
        if (attempt && (!host_id || attempt->partner_id == *host_id)) end_attempt(number, why);
    }
}

// One timer, set to the oldest attempt's deadline, while any attempt is pending: each attempt
// ends by itself at its deadline, and the relay's loop runs out once none is left.
void RelayHub::watch_deadlines() {
    if (watching_deadlines_) return;
    watching_deadlines_ = true;
    boost::asio::co_spawn(pairing_timer_.get_executor(), wait_for_deadlines(), boost::asio::detached);
}

boost::asio::awaitable<void> RelayHub::wait_for_deadlines() {
    while (const auto next = pending_.next_deadline()) {
        pairing_timer_.expires_at(*next);
        boost::system::error_code ignored;  // cancelled when the table empties; the loop looks again
        co_await pairing_timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        try {
            for (const std::uint64_t number : pending_.overdue(PendingPairings::Clock::now())) {
                end_attempt(number, PairingEnd::deadline);
            }
        } catch (const std::exception& e) {
            log_.error(std::string("Error ending overdue pairing attempts: ") + e.what());
        }
    }
    watching_deadlines_ = false;
}

}  // namespace quillfen
