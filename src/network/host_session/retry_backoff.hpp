#pragma once

#include <algorithm>
#include <chrono>

namespace quillfen {

// The waits between failed attempts to reach the relay: first, first x factor, ... up to max.
class RetryBackoff {
public:
    using Seconds = std::chrono::duration<double>;

    RetryBackoff(Seconds first, double factor, Seconds max) : first_(first), factor_(factor), max_(max), next_(first) {}

    // The wait before the next attempt; each call makes the following one longer.
    Seconds next_delay() {
        const Seconds delay = next_;
        next_ = std::min(max_, Seconds(next_.count() * factor_));
        return delay;
    }

    void reset() { next_ = first_; }

private:
    Seconds first_;
    double factor_;
    Seconds max_;
    Seconds next_;
};

}  // namespace quillfen
