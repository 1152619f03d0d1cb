#include "network/relay_server/login_throttle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// One question put to the throttle at a moment after the scenario's start.
struct Check {
    const char* what;
    std::string partner_id;
    std::string address;
    Clock::duration at;
    bool blocked;
};

void expect_checks(const LoginThrottle& throttle, Clock::time_point start, const std::vector<Check>& checks) {
    for (const Check& check : checks) {
        EXPECT_EQ(throttle.blocked(check.partner_id, check.address, start + check.at), check.blocked) << check.what;
    }
}

std::string address_of(const char* prefix, int n) { return prefix + std::to_string(n); }

TEST(LoginThrottle, LocksAnIdAfterTooManyFailuresFromOneAddress) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) throttle.record_failure("111", "10.0.0.1", start + i * 1s);
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", start + 5s));
    throttle.record_failure("111", "10.0.0.1", start + 5s);

    expect_checks(throttle, start,
                  {
                      {"the address is locked", "111", "10.0.0.1", 6s, true},
                      {"another address is not locked out", "111", "10.0.0.2", 6s, false},
                      {"another ID is not locked", "222", "10.0.0.1", 6s, false},
                      {"still locked just before the first failure is a window old", "111", "10.0.0.1", 59s, true},
                      {"the lock lifts once the first failure is a window old", "111", "10.0.0.1", 60s, false},
                  });
}

TEST(LoginThrottle, MinuteLimitLocksOnlyAddressesThatGuessedWrong) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // 20 failures within two seconds spread over 10 addresses, none of which reaches its own limit.
    for (int i = 0; i < 20; ++i) throttle.record_failure("111", address_of("10.0.0.", i % 10), start + i * 100ms);

    expect_checks(throttle, start,
                  {
                      {"an address that guessed wrong is locked", "111", "10.0.0.3", 3s, true},
                      {"the helper who has not guessed wrong gets in", "111", "192.168.1.1", 3s, false},
                      {"another ID is not locked", "222", "10.0.0.3", 3s, false},
                      {"still locked while 20 failures are within the minute", "111", "10.0.0.3", 59s, true},
                      {"unlocked once the first failure is a minute old", "111", "10.0.0.3", 60s, false},
                  });

    // A newcomer gets one guess: its first failure makes the ID-wide lock bind it too.
    throttle.record_failure("111", "192.168.1.1", start + 4s);
    EXPECT_TRUE(throttle.blocked("111", "192.168.1.1", start + 5s));
}

TEST(LoginThrottle, AddressLimitStillAppliesBelowTheIdLimits) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // The ID-wide limits are far away; the one address that guessed five times is locked regardless.
    for (int i = 0; i < 5; ++i) throttle.record_failure("111", "10.0.0.1", start + i * 1s);
    throttle.record_failure("111", "10.0.0.2", start + 5s);

    expect_checks(throttle, start,
                  {
                      {"five failures lock their address", "111", "10.0.0.1", 6s, true},
                      {"one failure does not lock its address", "111", "10.0.0.2", 6s, false},
                  });
}

TEST(LoginThrottle, HourLimitLocksAddressesThatGuessedWrongWithinTheHour) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // An early failure from an address that then stays away.
    throttle.record_failure("111", "172.16.0.1", start);
    // Then 100 failures 36 s apart from 10 rotating addresses: never more than two a minute in all
    // or one a minute per address, so only the hour limit can trigger. The last one is at 100 + 99 * 36 s.
    const auto first = 100s;
    for (int i = 0; i < 100; ++i) {
        if (i == 99) {
            EXPECT_FALSE(throttle.blocked("111", "10.0.1.9", start + first + i * 36s)) << "99 failures in the hour";
        }
        throttle.record_failure("111", address_of("10.0.1.", i % 10), start + first + i * 36s);
    }
    const auto last = first + 99 * 36s;

    expect_checks(throttle, start,
                  {
                      {"the address of the 100th failure is locked", "111", "10.0.1.9", last + 1s, true},
                      {"an address that failed earlier in the hour is locked", "111", "10.0.1.0", last + 1s, true},
                      {"the helper who has not guessed wrong gets in", "111", "192.168.1.1", last + 1s, false},
                      {"an address whose failure is over an hour old gets in", "111", "172.16.0.1", last + 1s, false},
                      {"another ID is not locked", "222", "10.0.1.9", last + 1s, false},
                      {"still locked while 100 failures are within the hour", "111", "10.0.1.9", first + 3599s, true},
                      {"unlocked once the oldest of them is an hour old", "111", "10.0.1.9", first + 3600s, false},
                  });
}

TEST(LoginThrottle, TooManyUnknownIdLookupsBlockTheAddress) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    for (int i = 0; i < 29; ++i) throttle.record_unknown_id("10.0.0.1", start + i * 1s);
    EXPECT_FALSE(throttle.lookups_blocked("10.0.0.1", start + 29s)) << "29 lookups are allowed";
    throttle.record_unknown_id("10.0.0.1", start + 29s);

    EXPECT_TRUE(throttle.lookups_blocked("10.0.0.1", start + 30s)) << "30 lookups in a minute block the address";
    EXPECT_FALSE(throttle.lookups_blocked("10.0.0.2", start + 30s)) << "another address may look up";
    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", start + 30s)) << "lookups are not password failures";
    EXPECT_TRUE(throttle.lookups_blocked("10.0.0.1", start + 59s));
    EXPECT_FALSE(throttle.lookups_blocked("10.0.0.1", start + 60s)) << "the first lookup is a minute old";
}

TEST(LoginThrottle, CountsStartAgainAfterAGap) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // Just under every limit, a gap longer than its window, and the same again: nothing adds up.
    for (int i = 0; i < 4; ++i) throttle.record_failure("111", "10.0.0.1", start);
    for (int i = 0; i < 29; ++i) throttle.record_unknown_id("10.0.0.1", start);
    for (int i = 0; i < 99; ++i) throttle.record_failure("222", address_of("10.2.", i), start + i * 4s);

    const auto later = start + 2h;
    for (int i = 0; i < 4; ++i) throttle.record_failure("111", "10.0.0.1", later);
    for (int i = 0; i < 29; ++i) throttle.record_unknown_id("10.0.0.1", later);
    for (int i = 0; i < 19; ++i) throttle.record_failure("222", address_of("10.2.", i), later + i * 4s);

    EXPECT_FALSE(throttle.blocked("111", "10.0.0.1", later + 1s)) << "address limit";
    EXPECT_FALSE(throttle.lookups_blocked("10.0.0.1", later + 1s)) << "unknown-ID lookups";
    EXPECT_FALSE(throttle.blocked("222", "10.2.0", later + 80s)) << "hour limit";
}

TEST(LoginThrottle, AnIdTrackingTooManyAddressesIsLockedForEveryone) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    // More addresses than the ID tracks, each with one wrong guess: a newcomer gets no free guess.
    const int addresses = static_cast<int>(LoginThrottle::MAX_TRACKED_ADDRESSES_PER_ID);
    for (int i = 0; i < addresses; ++i) throttle.record_failure("111", address_of("10.3.", i), start + i * 1ms);
    throttle.record_failure("111", "10.4.0.1", start + 2s);

    expect_checks(throttle, start,
                  {
                      {"an untracked address that guessed wrong is locked", "111", "10.4.0.1", 3s, true},
                      {"an address that never guessed is locked too", "111", "192.168.1.1", 3s, true},
                      {"another ID is not locked", "222", "192.168.1.1", 3s, false},
                  });

    // Once they are over an hour old, the addresses are swept and the ID tracks newcomers again:
    // a fresh minute lock then binds only the addresses that took part in it.
    const auto later = start + 2h;
    for (int i = 0; i < 20; ++i) throttle.record_failure("111", address_of("10.5.", i % 5), later + i * 100ms);
    expect_checks(throttle, later,
                  {
                      {"a new guesser is locked", "111", "10.5.1", 3s, true},
                      {"the helper who has not guessed wrong gets in", "111", "192.168.1.1", 3s, false},
                  });
}

TEST(LoginThrottle, LookupsFromMoreAddressesThanTrackedGoUnthrottledUntilTheSweep) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    const int addresses = static_cast<int>(LoginThrottle::MAX_TRACKED_LOOKUP_ADDRESSES);
    for (int i = 0; i < addresses; ++i) throttle.record_unknown_id(address_of("10.6.", i), start);

    for (int i = 0; i < 30; ++i) throttle.record_unknown_id("10.7.0.1", start + 1s);
    EXPECT_FALSE(throttle.lookups_blocked("10.7.0.1", start + 2s)) << "the table is full, so it is not tracked";

    // A minute on, the sweep has dropped the idle addresses and there is room again.
    const auto later = start + 61s;
    for (int i = 0; i < 30; ++i) throttle.record_unknown_id("10.7.0.1", later);
    EXPECT_TRUE(throttle.lookups_blocked("10.7.0.1", later + 1s));
}

}  // namespace
}  // namespace quillfen
