/*
 * Counts recent wrong passwords and unknown-ID lookups and decides from them whether an address is
 * refused. The two checks are const and record nothing, so the caller has to report each failure
 * or unknown ID through the matching record method for it to count. Recording first sweeps out
 * stale entries, then adds the time to a short list that keeps only the newest events.
 */
#include "network/relay_server/login_throttle.hpp"

#include <algorithm>
#include <iterator>

namespace quillfen {

template <std::size_t Capacity>
void LoginThrottle::RecentTimes<Capacity>::add(Clock::time_point time) {
    // The oldest time makes room, and the newest is always at the back, where any_after looks.
    // That holds only while times are added in order.
    if (times_.size() == Capacity) times_.erase(times_.begin());
    times_.push_back(time);
}

template <std::size_t Capacity>
std::size_t LoginThrottle::RecentTimes<Capacity>::count_after(Clock::time_point cutoff) const {
    // Strictly later than the cutoff: after failures at 0, 10, 20, 30 and 40 s an address is
    // blocked at 59 s, but at 60 s only four of them count and it is free again.
    return static_cast<std::size_t>(
        std::count_if(times_.begin(), times_.end(), [cutoff](Clock::time_point time) { return time > cutoff; }));
}

bool LoginThrottle::lookups_blocked(const std::string& address, Clock::time_point now) const {
    const auto it = unknown_id_lookups_.find(address);
    return it != unknown_id_lookups_.end() &&
           it->second.count_after(now - WINDOW) >= MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS;
}

void LoginThrottle::record_unknown_id(const std::string& address, Clock::time_point now) {
    sweep(now);
    auto it = unknown_id_lookups_.find(address);
    if (it == unknown_id_lookups_.end()) {
        if (unknown_id_lookups_.size() >= MAX_TRACKED_LOOKUP_ADDRESSES) return;
        it = unknown_id_lookups_.try_emplace(address).first;
    }
    it->second.add(now);
}

bool LoginThrottle::blocked(const std::string& partner_id, const std::string& address, Clock::time_point now) const {
    const auto id = failures_.find(partner_id);
    if (id == failures_.end()) return false;
    const IdFailures& record = id->second;
    const auto minute_ago = now - WINDOW;
    const auto hour_ago = now - HOUR_WINDOW;

    const auto own = record.by_address.find(address);
    const bool tracked = own != record.by_address.end();
    if (tracked && own->second.count_after(minute_ago) >= MAX_FAILURES_PER_ADDRESS) return true;

    const bool table_full = !tracked && record.by_address.size() >= MAX_TRACKED_ADDRESSES_PER_ID;
    const bool failed_in_minute = table_full || (tracked && own->second.any_after(minute_ago));
    const bool failed_in_hour = table_full || (tracked && own->second.any_after(hour_ago));
    // Seven addresses with three failures each in the last minute make 21, so all seven are
    // refused although none reached its own limit of five. An eighth without failures passes while
    // the table has room.
    return (failed_in_minute && record.all.count_after(minute_ago) >= MAX_FAILURES_PER_ID) ||
           (failed_in_hour && record.all.count_after(hour_ago) >= MAX_FAILURES_PER_ID_PER_HOUR);
}

void LoginThrottle::record_failure(const std::string& partner_id, const std::string& address,
                                   Clock::time_point now) {
    // Runs before the reference below is taken, since it may erase this ID's entry.
    sweep(now);
    IdFailures& record = failures_[partner_id];
    // Counted before the address table can turn the address away, so failures from untracked
    // addresses still add to the ID-wide limits.
    record.all.add(now);
    auto own = record.by_address.find(address);
    if (own == record.by_address.end()) {
        if (record.by_address.size() >= MAX_TRACKED_ADDRESSES_PER_ID) {
            forget_addresses_idle_since(record, now - HOUR_WINDOW);
        }
        // Still full: the address stays untracked, and `blocked` counts it as having failed.
        if (record.by_address.size() >= MAX_TRACKED_ADDRESSES_PER_ID) return;
        own = record.by_address.try_emplace(address).first;
    }
    own->second.add(now);
}

void LoginThrottle::forget_addresses_idle_since(IdFailures& record, Clock::time_point cutoff) {
    std::erase_if(record.by_address, [cutoff](const auto& entry) { return !entry.second.any_after(cutoff); });
}

// Drops IDs and addresses whose newest event can no longer count, at most once per WINDOW, so
// the tables only hold recent guessing.
void LoginThrottle::sweep(Clock::time_point now) {
    if (now - last_sweep_ < WINDOW) return;
    last_sweep_ = now;
    const auto hour_ago = now - HOUR_WINDOW;
    for (auto id = failures_.begin(); id != failures_.end();) {
        forget_addresses_idle_since(id->second, hour_ago);
        // Every address time was also added to the ID's own list, so when the newest there is too
        // old, no address has a recent one and the whole entry can go.
        id = id->second.all.any_after(hour_ago) ? std::next(id) : failures_.erase(id);
    }
    const auto minute_ago = now - WINDOW;
    std::erase_if(unknown_id_lookups_, [minute_ago](const auto& entry) { return !entry.second.any_after(minute_ago); });
}

}  // namespace quillfen
