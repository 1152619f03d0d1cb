#include "network/relay_server/login_throttle.hpp"

namespace quillfen {

void LoginThrottle::forget_older_than(Failures& failures, Clock::time_point cutoff) {
    while (!failures.empty() && failures.front() <= cutoff) failures.pop_front();
}

bool LoginThrottle::blocked(const std::string& partner_id, const std::string& address, Clock::time_point now) {
    const auto it = failures_.find(partner_id);
    if (it == failures_.end()) return false;
    const auto cutoff = now - WINDOW;
    IdFailures& record = it->second;
    forget_older_than(record.all, cutoff);
    if (record.all.size() >= MAX_FAILURES_PER_ID) return true;
    const auto by_address = record.by_address.find(address);
    if (by_address == record.by_address.end()) return false;
    forget_older_than(by_address->second, cutoff);
    return by_address->second.size() >= MAX_FAILURES_PER_ADDRESS;
}

void LoginThrottle::record_failure(const std::string& partner_id, const std::string& address,
                                   Clock::time_point now) {
    IdFailures& record = failures_[partner_id];
    record.all.push_back(now);
    record.by_address[address].push_back(now);
    sweep(now);
}

// Drops what has aged out, at most once per window, so the table only holds recent guessing.
void LoginThrottle::sweep(Clock::time_point now) {
    if (now - last_sweep_ < WINDOW) return;
    last_sweep_ = now;
    const auto cutoff = now - WINDOW;
    for (auto id = failures_.begin(); id != failures_.end();) {
        forget_older_than(id->second.all, cutoff);
        auto& by_address = id->second.by_address;
        for (auto addr = by_address.begin(); addr != by_address.end();) {
            forget_older_than(addr->second, cutoff);
            addr = addr->second.empty() ? by_address.erase(addr) : std::next(addr);
        }
        id = id->second.all.empty() ? failures_.erase(id) : std::next(id);
    }
}

}  // namespace quillfen
