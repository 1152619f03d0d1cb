/*
 * Runs IdBindings on hand-made time points, so ten-hour expiries are checked without waiting. Each
 * test holds IDs for a key, releases them and asks permits who may use them afterwards. The
 * bindings object carries its state from step to step, so the order of the calls matters.
 */
#include "network/relay_server/id_bindings.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = IdBindings::Clock;

TEST(IdBindings, AnIdBelongsToTheFirstKeyWhileOnlineAndForItsTimeAfter) {
    IdBindings bindings(10h);
    const Clock::time_point t0{};
    EXPECT_TRUE(bindings.permits("1", "", t0)) << "unbound IDs are free";
    EXPECT_TRUE(bindings.permits("1", "key-a", t0));

    bindings.hold("1", "key-a", "10.0.0.1", t0);
    EXPECT_TRUE(bindings.permits("1", "key-a", t0 + 100h)) << "online: never expires";
    EXPECT_FALSE(bindings.permits("1", "key-b", t0 + 100h));
    EXPECT_FALSE(bindings.permits("1", "", t0 + 100h));
    EXPECT_TRUE(bindings.permits("2", "key-b", t0)) << "other IDs stay free";

    // Expiry counts from this release, not from the hold at t0: at 109h nine hours have passed and
    // key-b is refused, at exactly 110h it is admitted.
    bindings.release("1", t0 + 100h);
    EXPECT_FALSE(bindings.permits("1", "key-b", t0 + 109h));
    EXPECT_TRUE(bindings.permits("1", "key-a", t0 + 109h));
    EXPECT_TRUE(bindings.permits("1", "key-b", t0 + 110h)) << "expired ten hours after leaving";
    EXPECT_EQ(bindings.size(), 0u);
}

TEST(IdBindings, ReturningHostsAndKeylessHoldsChangeNothingElse) {
    IdBindings bindings(10h);
    const Clock::time_point t0{};
    bindings.hold("1", "key-a", "10.0.0.1", t0);
    bindings.release("1", t0);
    bindings.hold("1", "key-a", "10.0.0.2", t0 + 5h);  // back online: no expiry while held
    EXPECT_FALSE(bindings.permits("1", "key-b", t0 + 50h));
    bindings.release("1", t0 + 50h);
    bindings.release("1", t0 + 55h);  // a second release does not restart the time
    // 60h is ten hours after the release at 50h; counted from 55h, the binding would last until
    // 65h.
    EXPECT_TRUE(bindings.permits("1", "key-b", t0 + 60h));

    bindings.hold("2", "", "10.0.0.1", t0 + 60h);
    bindings.release("2", t0 + 60h);
    EXPECT_TRUE(bindings.permits("2", "key-b", t0 + 60h)) << "a keyless host binds nothing";
}

TEST(IdBindings, DepartedBindingsAreBoundedOverallAndPerAddress) {
    IdBindings bindings(10h, /*max_departed=*/4, /*max_departed_per_address=*/2);
    const Clock::time_point t0{};
    // The key is never empty, so asking permits with an empty key later returns true only if the
    // binding is gone.
    const auto depart = [&](const std::string& id, const std::string& address, Clock::time_point at) {
        bindings.hold(id, "key-" + id, address, at);
        bindings.release(id, at);
    };
    // One address floods departures: it forgets only its own oldest.
    depart("victim", "10.0.0.9", t0);
    depart("a1", "10.0.0.1", t0 + 1s);
    depart("a2", "10.0.0.1", t0 + 2s);
    depart("a3", "10.0.0.1", t0 + 3s);
    EXPECT_FALSE(bindings.permits("victim", "", t0 + 4s));
    EXPECT_TRUE(bindings.permits("a1", "", t0 + 4s));
    EXPECT_FALSE(bindings.permits("a2", "", t0 + 4s));

    // Past the overall bound the oldest departure goes, whoever made it; online hosts never.
    bindings.hold("online", "key-online", "10.0.0.5", t0 + 4s);
    depart("b1", "10.0.0.2", t0 + 5s);
    // b1 made four departed with victim, a2 and a3, so this fifth pushes out victim.
    depart("c1", "10.0.0.3", t0 + 6s);
    EXPECT_TRUE(bindings.permits("victim", "", t0 + 7s));
    EXPECT_FALSE(bindings.permits("c1", "", t0 + 7s));
    EXPECT_FALSE(bindings.permits("online", "", t0 + 7s));
    EXPECT_EQ(bindings.size(), 5u);  // four departed, one online
}

}  // namespace
}  // namespace quillfen
