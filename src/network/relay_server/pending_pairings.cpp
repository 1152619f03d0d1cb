/*
 * Tracks pairing attempts between a viewer and a host from start until they are taken out, and
 * checks that their steps come in order. attempts_ holds the attempts by number, while by_viewer_,
 * per_partner_id_ and address_ids_ are indexes over the same set. start fills all four and take
 * clears all four, so an attempt must not be removed in another way. advance works on a single
 * attempt and touches none of these tables.
 */
#include "network/relay_server/pending_pairings.hpp"

#include <stdexcept>

namespace quillfen {
namespace {

// Who has to send a step, and its exact size in bytes.
struct StepRule {
    PairingSide side;
    std::size_t bytes;
};

StepRule rule_of(PairingStep step) {
    switch (step) {
        case PairingStep::hello: return {PairingSide::host, PAIRING_HELLO_BYTES};
        case PairingStep::share: return {PairingSide::viewer, PAIRING_SHARE_BYTES};
        case PairingStep::shares: return {PairingSide::host, PAIRING_SHARES_BYTES};
        case PairingStep::confirm: return {PairingSide::viewer, PAIRING_CONFIRM_BYTES};
        case PairingStep::verdict: break;
    }
    // Reached for the verdict, which advance turns away before it asks for a rule.
    return {PairingSide::host, 0};
}

}  // namespace

std::string_view step_name(PairingStep step) {
    switch (step) {
        case PairingStep::hello: return "hello";
        case PairingStep::share: return "share";
        case PairingStep::shares: return "shares";
        case PairingStep::confirm: return "confirm";
        case PairingStep::verdict: return "verdict";
    }
    return "";
}

std::string_view describe(PairingEnd why) {
    switch (why) {
        case PairingEnd::refused: return "the host refused it";
        case PairingEnd::deadline: return "the deadline passed";
        case PairingEnd::viewer_left: return "the viewer left";
        case PairingEnd::viewer_step: return "the viewer sent a step out of order or of the wrong size";
        case PairingEnd::viewer_moved_on: return "the viewer's connection made another request";
        case PairingEnd::host_step: return "the host sent a step out of order or of the wrong size";
        case PairingEnd::host_left: return "the host gave up its registration";
        case PairingEnd::host_gone: return "the host left";
    }
    return "unknown";
}

// Accepts a step only if side, name and size all match the one expected next; otherwise the
// attempt stays as it was. After the host's "hello", for example, next is share, so a second
// "hello" fails and only the viewer can go on.
bool advance(PendingPairing& attempt, PairingSide side, std::string_view name, std::size_t bytes) {
    // The verdict is its own message (SECURE_VERDICT), never a step.
    if (attempt.next == PairingStep::verdict) return false;
    const StepRule rule = rule_of(attempt.next);
    if (side != rule.side || name != step_name(attempt.next) || bytes != rule.bytes) return false;
    // Relies on the enumerators having consecutive values in protocol order, ending with verdict.
    attempt.next = static_cast<PairingStep>(static_cast<int>(attempt.next) + 1);
    return true;
}

// The pair of address and ID is checked first, so a repeated attempt is reported as already under
// way even when the limits are reached too.
PendingPairings::Admission PendingPairings::admits(const std::string& partner_id, const std::string& address) const {
    if (address_ids_.contains({address, partner_id})) return Admission::already_under_way;
    if (attempts_.size() >= limits_.max_pending || count_for(partner_id) >= limits_.max_per_partner_id) {
        return Admission::too_many;
    }
    return Admission::admitted;
}

// Callers ask admits first and make sure that the viewer has no other attempt. Breaking either
// rule throws before any table has changed.
PendingPairing& PendingPairings::start(PendingPairing attempt, Clock::time_point now) {
    if (admits(attempt.partner_id, attempt.address) != Admission::admitted || by_viewer_.contains(attempt.viewer.get())) {
        throw std::logic_error("pairing attempt started beyond its bounds");
    }
    // Number, deadline and next step are set here, whatever the caller filled in.
    attempt.number = ++last_number_;
    attempt.deadline = now + limits_.deadline;
    attempt.next = PairingStep::hello;
    by_viewer_[attempt.viewer.get()] = attempt.number;
    ++per_partner_id_[attempt.partner_id];
    address_ids_.emplace(attempt.address, attempt.partner_id);
    // The indexes above copy their keys while attempt is still whole; the number is copied as
    // well, so the map key does not refer into the object being moved.
    const std::uint64_t number = attempt.number;
    return attempts_.emplace(number, std::move(attempt)).first->second;
}

PendingPairing* PendingPairings::find(std::uint64_t number) {
    const auto it = attempts_.find(number);
    return it == attempts_.end() ? nullptr : &it->second;
}

PendingPairing* PendingPairings::of_viewer(const WebSocketChannel* viewer) {
    const auto it = by_viewer_.find(viewer);
    return it == by_viewer_.end() ? nullptr : find(it->second);
}

// Returns numbers rather than pointers, so the caller can take attempts out one by one while going
// through the result.
std::vector<std::uint64_t> PendingPairings::of_host(const WebSocketChannel* host) const {
    std::vector<std::uint64_t> numbers;
    for (const auto& [number, attempt] : attempts_) {
        if (attempt.host.get() == host) numbers.push_back(number);
    }
    return numbers;
}

std::vector<std::uint64_t> PendingPairings::overdue(Clock::time_point now) const {
    std::vector<std::uint64_t> numbers;
    for (const auto& [number, attempt] : attempts_) {
        // Numbers rise with start time and all attempts get the same time limit, so going through
        // them by number also goes by deadline and the scan can stop here. With deadlines at 10,
        // 12 and 15 s and now at 12 s, the first two are returned.
        if (attempt.deadline > now) break;
        numbers.push_back(number);
    }
    return numbers;
}

std::optional<PendingPairings::Clock::time_point> PendingPairings::next_deadline() const {
    if (attempts_.empty()) return std::nullopt;
    // The first attempt is the oldest and so the first to fall due.
    return attempts_.begin()->second.deadline;
}

// Ends an attempt by handing it to the caller. A second call with the same number gets nullopt, so
// when two events end one attempt, only the first receives it.
std::optional<PendingPairing> PendingPairings::take(std::uint64_t number) {
    const auto it = attempts_.find(number);
    if (it == attempts_.end()) return std::nullopt;
    // Moved out before the erase, because its viewer, Partner ID and address are the keys for
    // clearing the indexes.
    PendingPairing attempt = std::move(it->second);
    attempts_.erase(it);
    by_viewer_.erase(attempt.viewer.get());
    // The entry goes when its count falls from 1 to 0, so the map holds only IDs with an attempt
    // under way.
    if (const auto count = per_partner_id_.find(attempt.partner_id); count != per_partner_id_.end() && --count->second == 0) {
        per_partner_id_.erase(count);
    }
    address_ids_.erase({attempt.address, attempt.partner_id});
    return attempt;
}

std::size_t PendingPairings::count_for(const std::string& partner_id) const {
    const auto it = per_partner_id_.find(partner_id);
    return it == per_partner_id_.end() ? 0 : it->second;
}

}  // namespace quillfen
