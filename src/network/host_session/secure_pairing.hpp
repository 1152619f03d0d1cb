#pragma once

#include "base/json.hpp"
#include "core/e2e/password_handshake.hpp"
#include "core/protocol/message_type.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillfen {

// What a host that accepts only sealed sessions registers as its passcode: 32 fresh random
// bytes in Base64, so the relay never holds a password that would let a viewer in.
std::string secure_only_token();

// The "attempt" of a SECURE_HANDSHAKE or PARTNER_CONNECTED: a whole number, or nothing.
std::optional<std::int64_t> attempt_number(const Json& data);

// The host's bounds on the key exchanges the relay brings it.
//
// A guess is an exchange that got as far as the host's shares, from which a viewer can tell
// whether its password was right, and did not end confirmed. The relay counts wrong passwords,
// but a relay run by someone else, or broken into, could ask the host itself as fast as it
// answers; so the host keeps the same budget as the relay keeps per Partner ID, and refuses new
// exchanges at once while it is spent. Like the relay's, it may lock out the right password too
// while someone guesses.
struct SecurePairingLimits {
    std::size_t max_attempts = 8;                 // in progress at once; one more is refused at once
    std::chrono::steady_clock::duration lifetime = std::chrono::seconds(10);  // from an attempt's start
    std::size_t max_guesses_per_minute = 20;
    std::size_t max_guesses_per_hour = 100;
};

// The host's side of the key exchanges the relay runs between it and pending viewers, one
// HostHandshake per attempt number the relay gives. Each SECURE_HANDSHAKE step from the relay is
// answered with at most one packet for the relay: the next step, or SECURE_VERDICT. A step of
// the wrong size or out of order ends its attempt with a verdict false; a step about an attempt
// this host does not hold is dropped. A confirmed attempt waits, for the rest of its lifetime,
// for the PARTNER_CONNECTED that names it. Engine thread only; no networking of its own.
class SecurePairing {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        MessageType type;  // SECURE_HANDSHAKE or SECURE_VERDICT
        Json data;
        e2e::Bytes payload;
    };

    explicit SecurePairing(SecurePairingLimits limits = {}) : limits_(limits) {}

    // One SECURE_HANDSHAKE from the relay. `partner_id` (digits) and `passwords` (the host's
    // passcode and permanent password; empty ones are skipped) are read for a "start".
    std::optional<Reply> on_step(const Json& data, std::span<const std::uint8_t> payload, std::string_view partner_id,
                                 const std::vector<std::string>& passwords, Clock::time_point now);

    // PARTNER_CONNECTED naming `attempt`: the channel of that attempt when this host confirmed it,
    // and the attempt is consumed either way.
    std::optional<e2e::HostResult> take_confirmed(std::int64_t attempt, Clock::time_point now);

    // A new relay connection: every attempt of the old one is gone.
    void clear() { attempts_.clear(); }
    std::size_t attempts() const { return attempts_.size(); }

private:
    enum class Stage { awaiting_share, awaiting_confirm, confirmed };
    struct Attempt {
        Clock::time_point started;
        std::optional<Clock::time_point> guessed;  // when its shares went out
        Stage stage = Stage::awaiting_share;
        std::optional<e2e::HostHandshake> handshake;
        std::optional<e2e::HostResult> result;
    };

    void drop_expired(Clock::time_point now);
    bool out_of_guesses(Clock::time_point now);
    void forget_guess(Clock::time_point guessed);
    Reply verdict(std::int64_t attempt, bool accepted);

    SecurePairingLimits limits_;
    std::map<std::int64_t, Attempt> attempts_;
    std::deque<Clock::time_point> guesses_;  // of the last hour, oldest first
};

}  // namespace quillfen
