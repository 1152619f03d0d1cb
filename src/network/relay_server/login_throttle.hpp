#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

namespace quillfen {

// Counts wrong passwords per Partner ID so a four-digit passcode cannot be guessed by brute
// force: too many failures within a window lock that ID for new attempts until they age out.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds WINDOW{60};
    static constexpr std::size_t MAX_FAILURES_PER_ADDRESS = 5;  // one ID, one remote address
    static constexpr std::size_t MAX_FAILURES_PER_ID = 20;      // one ID, all addresses together

    bool blocked(const std::string& partner_id, const std::string& address, Clock::time_point now);
    void record_failure(const std::string& partner_id, const std::string& address, Clock::time_point now);

private:
    using Failures = std::deque<Clock::time_point>;
    struct IdFailures {
        Failures all;
        std::unordered_map<std::string, Failures> by_address;
    };

    static void forget_older_than(Failures& failures, Clock::time_point cutoff);
    void sweep(Clock::time_point now);

    std::unordered_map<std::string, IdFailures> failures_;
    Clock::time_point last_sweep_{};
};

}  // namespace quillfen
