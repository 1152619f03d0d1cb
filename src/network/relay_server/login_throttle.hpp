#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillfen {

// Slows down guessing at the relay: of a host's four-digit passcode (wrong passwords per Partner
// ID) and of which Partner IDs are online (lookups of IDs that are not registered).
//
// Every call takes the current time explicitly; times must not go backwards between calls (the
// relay passes one steady-clock reading per request). A failure or lookup at time t counts while
// now - t < its window, so a lock lifts exactly one window after the event that set it.
//
// Wrong passwords, `blocked(id, address, now)` is true when any of these holds:
//   - the address itself: MAX_FAILURES_PER_ADDRESS failures for the ID from that address in WINDOW;
//   - the ID in the short run: MAX_FAILURES_PER_ID failures for the ID from all addresses in WINDOW,
//     and the address has at least one failure for the ID in WINDOW;
//   - the ID in the long run: MAX_FAILURES_PER_ID_PER_HOUR failures for the ID from all addresses in
//     HOUR_WINDOW, and the address has at least one failure for the ID in HOUR_WINDOW.
// The ID-wide locks bind only addresses that have guessed wrong for that ID themselves, so a flood
// of wrong guesses cannot lock out a helper who types the right password first time; each new
// address still gets only one guess before the ID-wide lock binds it too. Exception: once the ID
// already tracks MAX_TRACKED_ADDRESSES_PER_ID addresses, an address it does not track counts as
// having failed (an attacker with that many addresses locks the ID for everyone, as before,
// rather than getting an unlimited number of first guesses).
//
// Unknown IDs, `lookups_blocked(address, now)` is true when the address has looked up
// MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS unregistered IDs in WINDOW. The relay then refuses every
// pairing attempt from it, for known IDs as well, so the answers do not tell which IDs exist.
// At most MAX_TRACKED_LOOKUP_ADDRESSES addresses are tracked; beyond that new addresses go
// unthrottled until the next sweep makes room (refusing them would lock out every new viewer).
//
// Memory: only the newest events that a limit can still need are kept (at most 100 times per ID,
// 5 per ID and address, 30 per looking-up address), and a sweep once per WINDOW drops IDs and
// addresses whose newest event has left its window. Worst case: per ID with a failure in the
// last hour (plus up to one WINDOW until the sweep), 100 times and MAX_TRACKED_ADDRESSES_PER_ID
// addresses of 5 times each (about 200 KB); for lookups, MAX_TRACKED_LOOKUP_ADDRESSES addresses
// of 30 times each (about 4 MB).
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds WINDOW{60};
    static constexpr std::chrono::seconds HOUR_WINDOW{3600};
    static constexpr std::size_t MAX_FAILURES_PER_ADDRESS = 5;        // one ID, one address, per WINDOW
    static constexpr std::size_t MAX_FAILURES_PER_ID = 20;            // one ID, all addresses, per WINDOW
    static constexpr std::size_t MAX_FAILURES_PER_ID_PER_HOUR = 100;  // one ID, all addresses, per HOUR_WINDOW
    static constexpr std::size_t MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS = 30;  // per WINDOW
    static constexpr std::size_t MAX_TRACKED_ADDRESSES_PER_ID = 1000;
    static constexpr std::size_t MAX_TRACKED_LOOKUP_ADDRESSES = 10000;

    // True when a pairing attempt from `address` must be refused before any lookup (too many
    // unknown-ID lookups).
    bool lookups_blocked(const std::string& address, Clock::time_point now) const;
    void record_unknown_id(const std::string& address, Clock::time_point now);

    // True when a password attempt for `partner_id` from `address` must be refused without
    // looking at it.
    bool blocked(const std::string& partner_id, const std::string& address, Clock::time_point now) const;
    void record_failure(const std::string& partner_id, const std::string& address, Clock::time_point now);

private:
    // The newest `Capacity` event times, oldest first: enough to tell whether a limit of up to
    // `Capacity` events in a window is reached, in bounded memory however often it is fed.
    template <std::size_t Capacity>
    class RecentTimes {
    public:
        void add(Clock::time_point time);
        std::size_t count_after(Clock::time_point cutoff) const;
        bool any_after(Clock::time_point cutoff) const { return !times_.empty() && times_.back() > cutoff; }

    private:
        std::vector<Clock::time_point> times_;
    };

    // The ID's own times also answer the short-window limit, which must therefore be the smaller.
    static_assert(MAX_FAILURES_PER_ID <= MAX_FAILURES_PER_ID_PER_HOUR);

    struct IdFailures {
        RecentTimes<MAX_FAILURES_PER_ID_PER_HOUR> all;
        std::unordered_map<std::string, RecentTimes<MAX_FAILURES_PER_ADDRESS>> by_address;
    };
    using UnknownIdLookups = RecentTimes<MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS>;

    static void forget_addresses_idle_since(IdFailures& record, Clock::time_point cutoff);
    void sweep(Clock::time_point now);

    std::unordered_map<std::string, IdFailures> failures_;
    std::unordered_map<std::string, UnknownIdLookups> unknown_id_lookups_;
    Clock::time_point last_sweep_{};
};

}  // namespace quillfen
