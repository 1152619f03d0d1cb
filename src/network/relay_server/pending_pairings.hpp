#pragma once

#include "base/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillfen {

class WebSocketChannel;
struct RelaySessionState;

// How many end-to-end pairing attempts the relay lets wait for their verdict, and for how long.
// An attempt holds a few hundred bytes (its viewer's details are capped at
// MAX_PAIRING_DETAILS_BYTES), so the table stays below a few MiB however it is flooded, and
// every attempt ends by itself at its deadline.
struct PairingLimits {
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(5);  // from the attempt's start
    std::size_t max_per_partner_id = 16;
    std::size_t max_pending = 1024;  // all Partner IDs together
};

// A viewer's "mode" and "viewer_info" together, as JSON text: what an attempt keeps of them.
inline constexpr std::size_t MAX_PAIRING_DETAILS_BYTES = 16 * 1024;

// The steps of the key exchange, in their order (docs: e2e protocol, "Flow" 4). The relay checks
// only their order, their side and their size; it never looks inside them.
enum class PairingStep { hello, share, shares, confirm, verdict };
enum class PairingSide { host, viewer };

inline constexpr std::size_t PAIRING_HELLO_BYTES = 16;    // host -> viewer
inline constexpr std::size_t PAIRING_SHARE_BYTES = 48;    // viewer -> host
inline constexpr std::size_t PAIRING_SHARES_BYTES = 128;  // host -> viewer
inline constexpr std::size_t PAIRING_CONFIRM_BYTES = 32;  // viewer -> host

// Why an attempt ended without being let in.
enum class PairingEnd {
    refused,          // the host's verdict was not an acceptance after the whole exchange
    deadline,         // the attempt's time ran out
    viewer_left,      // the viewer's connection ended
    viewer_step,      // the viewer sent a step out of order or of the wrong size
    viewer_moved_on,  // the viewer's connection asked for another pairing or a registration
    host_step,        // the host sent a step out of order or of the wrong size
    host_left,        // the host's connection gave up the registration (another ID, another role, taken over)
    host_gone,        // the host's connection ended
};

// A few words for the relay's log.
std::string_view describe(PairingEnd why);

// One attempt between SECURE_CONNECT and its end.
struct PendingPairing {
    using Clock = std::chrono::steady_clock;

    std::uint64_t number = 0;  // given by the table
    std::string partner_id;
    std::string address;  // the viewer's
    std::shared_ptr<WebSocketChannel> viewer;
    // The viewer connection's own state, which its handler keeps for as long as the connection
    // lives; the relay ends the attempt before the handler ends.
    RelaySessionState* viewer_state = nullptr;
    std::shared_ptr<WebSocketChannel> host;  // the connection holding the registration at the start
    Json mode;
    Json viewer_info;
    Clock::time_point deadline{};  // set by the table
    PairingStep next = PairingStep::hello;
};

// The wire name of a step ("hello", "share", "shares", "confirm"; "verdict" for the verdict).
std::string_view step_name(PairingStep step);

// Whether `side` may send the step called `name` with `bytes` of payload now: the step that is
// next, from its side, of its exact size. If so the attempt moves on to the following step.
bool advance(PendingPairing& attempt, PairingSide side, std::string_view name, std::size_t bytes);

// The attempts under way, with their bounds. No I/O: the relay acts on what it returns. Numbers
// start at 1 and only increase; deadlines follow the same order, so the oldest attempt is always
// the first to be overdue.
class PendingPairings {
public:
    using Clock = PendingPairing::Clock;

    enum class Admission { admitted, already_under_way, too_many };

    explicit PendingPairings(PairingLimits limits = {}) : limits_(limits) {}

    // Whether a new attempt for `partner_id` from `address` fits the bounds.
    Admission admits(const std::string& partner_id, const std::string& address) const;

    // Adds an attempt that admits() admitted, from a viewer connection without one; numbers it
    // and sets its deadline.
    PendingPairing& start(PendingPairing attempt, Clock::time_point now);

    PendingPairing* find(std::uint64_t number);
    PendingPairing* of_viewer(const WebSocketChannel* viewer);
    // The attempts whose host is `host`, oldest first.
    std::vector<std::uint64_t> of_host(const WebSocketChannel* host) const;
    // The attempts whose deadline is at or before `now`, oldest first.
    std::vector<std::uint64_t> overdue(Clock::time_point now) const;
    std::optional<Clock::time_point> next_deadline() const;

    // Removes an attempt and hands it over; nullopt when there is none of that number.
    std::optional<PendingPairing> take(std::uint64_t number);

    std::size_t size() const { return attempts_.size(); }
    std::size_t count_for(const std::string& partner_id) const;
    const PairingLimits& limits() const { return limits_; }

private:
    PairingLimits limits_;
    std::uint64_t last_number_ = 0;
    std::map<std::uint64_t, PendingPairing> attempts_;  // in order of start, so of deadline
    std::unordered_map<const WebSocketChannel*, std::uint64_t> by_viewer_;
    std::unordered_map<std::string, std::size_t> per_partner_id_;
    std::set<std::pair<std::string, std::string>> address_ids_;  // (address, Partner ID)
};

}  // namespace quillfen
