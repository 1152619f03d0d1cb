#include "network/relay_server/login_throttle.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, LocksAnIdAfterTooManyFailuresFromOneAddress) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) throttle.record_failure("111", "10.0.0.1", start + i * 1s);
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", start + 5s));
    throttle.record_failure("111", "10.0.0.1", start + 5s);

    EXPECT_TRUE(throttle.blocked("111", "10.0.0.1", start + 6s));
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.2", start + 6s)) << "another address is not locked out";
    EXPECT_FALSE(throttle.blocked("222", "10.0.0.1", start + 6s)) << "another ID is not locked";
    // The lock lifts once the first failure is a full window old.
    EXPECT_TRUE(throttle.blocked("111", "10.0.0.1", start + 59s));
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", start + 60s));
}

TEST(LoginThrottle, LocksAnIdForEveryoneAfterTooManyFailuresInAll) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // 20 failures spread over 10 addresses, none of which reaches its own limit.
    for (int i = 0; i < 20; ++i) {
        throttle.record_failure("111", "10.0.0." + std::to_string(i % 10), start + i * 100ms);
    }
    EXPECT_TRUE(throttle.blocked("111", "192.168.1.1", start + 3s));
    EXPECT_FALSE(throttle.blocked("222", "192.168.1.1", start + 3s));
    EXPECT_FALSE(throttle.blocked("111", "192.168.1.1", start + 62s));
}

TEST(LoginThrottle, OldFailuresAreSweptAway) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) throttle.record_failure("111", "10.0.0.1", start);
    // A failure after the window starts the count again rather than reaching the limit.
    throttle.record_failure("111", "10.0.0.1", start + 61s);
    throttle.record_failure("111", "10.0.0.1", start + 62s);
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", start + 63s));
}

}  // namespace
}  // namespace quillfen
