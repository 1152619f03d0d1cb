/*
 * Answers the relay's key exchange steps as a small state machine per attempt number: "start"
 * yields the hello, "share" the shares, "confirm" the verdict. on_step moves an attempt through
 * its stages, and take_confirmed later hands out the result and removes the attempt. No timer runs
 * here: the caller passes the time, and expired attempts are dropped at the next call of either
 * method. The guess history is kept apart from the attempts, so it outlasts them.
 */
#include "network/host_session/secure_pairing.hpp"

#include "base/base64.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quillfen {

std::optional<std::int64_t> attempt_number(const Json& data) {
    const Json attempt = member_or(data, "attempt", nullptr);
    if (attempt.is_number_unsigned()) {
        const auto number = attempt.get<std::uint64_t>();
        // Refused rather than clamped, since clamping would make different large numbers name the
        // same attempt. A float such as 3.0 is no attempt number either.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (attempt.is_number_integer()) return attempt.get<std::int64_t>();
    return std::nullopt;
}

namespace {

SecurePairing::Reply step_reply(std::int64_t attempt, const char* step, e2e::Bytes payload) {
    Json data = Json::object();
    data["attempt"] = attempt;
    data["step"] = step;
    return {MessageType::SECURE_HANDSHAKE, std::move(data), std::move(payload)};
}

}  // namespace

// The library's CSPRNG, through the one call that draws a 32-byte secret.
std::string secure_only_token() { return base64_encode(e2e::HostRandom::fresh().dummy_password); }

SecurePairing::Reply SecurePairing::verdict(std::int64_t attempt, bool accepted) {
    Json data = Json::object();
    data["attempt"] = attempt;
    data["accepted"] = accepted;
    return {MessageType::SECURE_VERDICT, std::move(data), {}};
}

// Guesses are appended in time order, so the stale ones are at the front. With the default limits,
// 20 guesses within the last minute refuse the next start until the oldest of them is a minute
// old.
bool SecurePairing::out_of_guesses(Clock::time_point now) {
    while (!guesses_.empty() && now - guesses_.front() >= std::chrono::hours(1)) guesses_.pop_front();
    const auto last_minute = std::count_if(guesses_.begin(), guesses_.end(),
                                           [&](Clock::time_point t) { return now - t < std::chrono::minutes(1); });
    return guesses_.size() >= limits_.max_guesses_per_hour ||
           static_cast<std::size_t>(last_minute) >= limits_.max_guesses_per_minute;
}

// A confirmed exchange was no guess.
void SecurePairing::forget_guess(Clock::time_point guessed) {
    // Erases a single entry, so two exchanges that guessed at the same instant each take back only
    // their own.
    if (const auto it = std::find(guesses_.begin(), guesses_.end(), guessed); it != guesses_.end()) guesses_.erase(it);
}

void SecurePairing::drop_expired(Clock::time_point now) {
    // Applies to confirmed attempts as well. A guess already counted for a dropped attempt stays
    // counted.
    std::erase_if(attempts_, [&](const auto& entry) { return now - entry.second.started >= limits_.lifetime; });
}

std::optional<SecurePairing::Reply> SecurePairing::on_step(const Json& data, std::span<const std::uint8_t> payload,
                                                           std::string_view partner_id,
                                                           const std::vector<std::string>& passwords,
                                                           Clock::time_point now) {
    // Comes first so that expired attempts neither take up room under max_attempts nor accept a
    // late step.
    drop_expired(now);
    const std::optional<std::int64_t> number = attempt_number(data);
    if (!number) return std::nullopt;
    const Json step_value = member_or(data, "step", nullptr);
    // A step that is not text becomes empty and matches no branch, which ends a held attempt like
    // any other wrong step.
    const std::string step = step_value.is_string() ? step_value.get<std::string>() : std::string();
    const auto it = attempts_.find(*number);

    if (step == "abandoned") {
        if (it != attempts_.end()) attempts_.erase(it);
        return std::nullopt;
    }
    if (step == "start") {
        if (it != attempts_.end()) {  // the relay never starts one number twice
            attempts_.erase(it);
            return verdict(*number, false);
        }
        if (!payload.empty() || attempts_.size() >= limits_.max_attempts || out_of_guesses(now)) {
            return verdict(*number, false);
        }
        // Equal passwords share one slot: a passcode that matches the permanent password gives one
        // entry, not two. The views point into `passwords`, which must stay unchanged while they
        // are used.
        std::vector<std::string_view> held;
        for (const std::string& password : passwords) {
            if (!password.empty() && std::find(held.begin(), held.end(), password) == held.end()) held.push_back(password);
        }
        if (held.empty() || held.size() > e2e::HANDSHAKE_SLOTS) return verdict(*number, false);
        Attempt attempt;
        attempt.started = now;
        attempt.handshake.emplace(partner_id, held, e2e::HostRandom::fresh());
        e2e::Bytes hello = attempt.handshake->hello();
        attempts_.emplace(*number, std::move(attempt));
        return step_reply(*number, "hello", std::move(hello));
    }
    // Steps about an attempt this host does not hold are the relay's mistake, or a late one.
    if (it == attempts_.end()) return std::nullopt;
    Attempt& attempt = it->second;
    if (step == "share" && attempt.stage == Stage::awaiting_share && payload.size() == e2e::VIEWER_SHARE_BYTES) {
        // When answer() returns nothing, control falls to the end: the attempt is erased and no
        // guess is counted.
        if (std::optional<e2e::Bytes> shares = attempt.handshake->answer(payload)) {
            attempt.stage = Stage::awaiting_confirm;
            // The same `now` goes into the attempt and the history, because forget_guess finds the
            // entry by its exact time. Counting when the shares go out, not on failure, means a
            // viewer that then falls silent or abandons the exchange still spends a guess.
            attempt.guessed = now;
            guesses_.push_back(now);
            return step_reply(*number, "shares", std::move(*shares));
        }
    } else if (step == "confirm" && attempt.stage == Stage::awaiting_confirm &&
               payload.size() == e2e::VIEWER_CONFIRM_BYTES) {
        if (std::optional<e2e::HostResult> result = attempt.handshake->confirm(payload)) {
            attempt.stage = Stage::confirmed;
            if (attempt.guessed) forget_guess(*attempt.guessed);
            // The attempt stays in the map holding only its result, and counts toward max_attempts
            // until it is taken or expires.
            attempt.result.emplace(std::move(*result));
            attempt.handshake.reset();
            return verdict(*number, true);
        }
    }
    // A wrong step, size or proof: the attempt is over.
    attempts_.erase(it);
    // Uses the copied number, since the erase has left `it` and `attempt` dangling.
    return verdict(*number, false);
}

std::optional<e2e::HostResult> SecurePairing::take_confirmed(std::int64_t attempt, Clock::time_point now) {
    drop_expired(now);
    const auto it = attempts_.find(attempt);
    if (it == attempts_.end()) return std::nullopt;
    // Empty when the attempt was never confirmed; it is erased all the same, so later steps for
    // that number are dropped unless a new "start" comes.
    std::optional<e2e::HostResult> result = std::move(it->second.result);
    attempts_.erase(it);
    return result;
}

}  // namespace quillfen
