// The relay's table of end-to-end pairing attempts: the steps' order, sides and sizes, the
// bounds per address and Partner ID, per Partner ID and overall, and the deadlines.
#include "core/e2e/password_handshake.hpp"
#include "network/relay_server/pending_pairings.hpp"
#include "network/websocket/websocket_channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = PendingPairings::Clock;
using Admission = PendingPairings::Admission;

// The relay checks the sizes the handshake itself makes.
static_assert(PAIRING_HELLO_BYTES == e2e::HOST_HELLO_BYTES);
static_assert(PAIRING_SHARE_BYTES == e2e::VIEWER_SHARE_BYTES);
static_assert(PAIRING_SHARES_BYTES == e2e::HOST_SHARES_BYTES);
static_assert(PAIRING_CONFIRM_BYTES == e2e::VIEWER_CONFIRM_BYTES);

// A connection the table only tells apart from others; nothing is ever sent on it.
class IdleChannel final : public WebSocketChannel {
public:
    // Completes at once with a default result, so a caller that did await this channel would not
    // hang.
    boost::asio::awaitable<ReadResult> read(WebSocketMessage&) override { co_return ReadResult{}; }
    void set_message_limit(std::size_t) override {}
    boost::asio::awaitable<bool> send(WebSocketMessage) override { co_return false; }
    bool enqueue(WebSocketMessage) override { return false; }
    std::size_t queued_bytes() const override { return 0; }
    boost::asio::awaitable<void> close() override { co_return; }
    void request_close(CloseCode) override {}
    void abort() override {}
    bool check_deadlines(std::chrono::steady_clock::time_point) override { return false; }
    // Returns a reference, so the string has to live in the object as `address_`. Every channel
    // gives the same address; the tests vary the `address` field of the attempt instead.
    const std::string& remote_address() const override { return address_; }

private:
    std::string address_ = "127.0.0.1";
};

// Makes a new object on each call, so two results never compare equal. A test that needs one
// connection in several places has to keep the pointer.
std::shared_ptr<WebSocketChannel> channel() { return std::make_shared<IdleChannel>(); }

// Fills in only what the caller of the table supplies; the number and the deadline are left for
// `start` to set. The default viewer is evaluated anew on each call, which matters because the
// table throws when one viewer connection is given a second attempt. By default the attempt has no
// host connection.
PendingPairing attempt_of(const std::string& id, const std::string& address,
                          std::shared_ptr<WebSocketChannel> viewer = channel(),
                          std::shared_ptr<WebSocketChannel> host = nullptr) {
    PendingPairing attempt;
    attempt.partner_id = id;
    attempt.address = address;
    attempt.viewer = std::move(viewer);
    attempt.host = std::move(host);
    return attempt;
}

// Each case builds a fresh attempt and makes a single `advance` call, so no case depends on an
// earlier one. A step passes only if name, side and size all fit the step that is due: 48 bytes
// named "share" pass from the viewer at `share`, but not from the host, nor at `hello` or
// `shares`.
TEST(PendingPairings, StepsGoInTheirOrderFromTheirSideWithTheirSize) {
    const PairingSide host = PairingSide::host;
    const PairingSide viewer = PairingSide::viewer;
    struct Case {
        const char* what;
        PairingStep at;
        PairingSide side;
        const char* name;
        std::size_t bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"the host's hello", PairingStep::hello, host, "hello", 16, true},
        {"a hello a byte short", PairingStep::hello, host, "hello", 15, false},
        {"a hello a byte long", PairingStep::hello, host, "hello", 17, false},
        {"a hello from the viewer", PairingStep::hello, viewer, "hello", 16, false},
        {"the viewer's share before the hello", PairingStep::hello, viewer, "share", 48, false},
        {"the host's shares before the share", PairingStep::hello, host, "shares", 128, false},
        {"the viewer's share", PairingStep::share, viewer, "share", 48, true},
        {"a share of the confirm's size", PairingStep::share, viewer, "share", 32, false},
        {"a confirm instead of the share", PairingStep::share, viewer, "confirm", 32, false},
        {"a share from the host", PairingStep::share, host, "share", 48, false},
        {"a second hello", PairingStep::share, host, "hello", 16, false},
        {"the host's shares", PairingStep::shares, host, "shares", 128, true},
        {"shares without payload", PairingStep::shares, host, "shares", 0, false},
        {"a second share", PairingStep::shares, viewer, "share", 48, false},
        {"the viewer's confirm", PairingStep::confirm, viewer, "confirm", 32, true},
        {"a confirm of the share's size", PairingStep::confirm, viewer, "confirm", 48, false},
        {"a confirm from the host", PairingStep::confirm, host, "confirm", 32, false},
        {"a step after the confirm", PairingStep::verdict, viewer, "confirm", 32, false},
        {"a host step after the confirm", PairingStep::verdict, host, "shares", 128, false},
        {"a step named 'verdict'", PairingStep::verdict, host, "verdict", 0, false},
        {"an unnamed step", PairingStep::hello, host, "", 16, false},
        {"a step named 'start'", PairingStep::hello, host, "start", 0, false},
        {"a step named 'abandoned'", PairingStep::share, viewer, "abandoned", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingPairing attempt = attempt_of("111", "10.0.0.1");
        // Puts the attempt straight at the step under test, without walking through the ones
        // before it.
        attempt.next = c.at;
        EXPECT_EQ(advance(attempt, c.side, c.name, c.bytes), c.accepted);
        // Relies on the enumerators having consecutive values in protocol order: an accepted
        // `share` must lead to `shares`, an accepted `confirm` to `verdict`. A new step put
        // between two others changes what this expects.
        const auto expected_next = c.accepted ? static_cast<PairingStep>(static_cast<int>(c.at) + 1) : c.at;
        EXPECT_EQ(attempt.next, expected_next) << "a refused step leaves the attempt where it was";
    }
}

TEST(PendingPairings, NumbersIncreaseAndEveryIndexFindsTheAttempt) {
    PendingPairings table;
    const auto start = Clock::now();
    const auto viewer = channel();
    const auto host = channel();
    const PendingPairing& first = table.start(attempt_of("111", "10.0.0.1", viewer, host), start);
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.deadline, start + 5s);
    EXPECT_EQ(first.next, PairingStep::hello);
    const std::uint64_t second = table.start(attempt_of("111", "10.0.0.2", channel(), host), start + 1s).number;
    const std::uint64_t third = table.start(attempt_of("222", "10.0.0.1", channel(), channel()), start + 2s).number;
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(third, 3u);

    ASSERT_NE(table.of_viewer(viewer.get()), nullptr);
    EXPECT_EQ(table.of_viewer(viewer.get())->number, 1u);
    // The comparison includes the order: the host's attempts are listed oldest first.
    EXPECT_EQ(table.of_host(host.get()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(table.find(3)->partner_id, "222");
    EXPECT_EQ(table.find(4), nullptr);
    EXPECT_EQ(table.count_for("111"), 2u);

    // Taken out, an attempt is gone from every index, and its number is never given again.
    const auto taken = table.take(1);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->viewer, viewer);
    EXPECT_FALSE(table.take(1));
    // The local `viewer` still owns the channel, so its address cannot have been reused by another
    // object and the lookup is meaningful.
    EXPECT_EQ(table.of_viewer(viewer.get()), nullptr);
    // Only number 1 leaves the host's list; the other attempt of the same host stays.
    EXPECT_EQ(table.of_host(host.get()), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(table.count_for("111"), 1u);
    EXPECT_EQ(table.admits("111", "10.0.0.1"), Admission::admitted);
    // The same viewer, ID and address may start again once the earlier attempt is taken out.
    EXPECT_EQ(table.start(attempt_of("111", "10.0.0.1", viewer), start + 3s).number, 4u);
}

TEST(PendingPairings, BoundsPerAddressAndIdPerIdAndOverall) {
    // The three values are the time an attempt may last, the bound per Partner ID and the bound
    // overall.
    PendingPairings table({5s, 3, 5});
    const auto now = Clock::now();
    struct Step {
        const char* what;
        std::string id;
        std::string address;
        Admission admission;
    };
    // The rows build on each other, so their order matters. After the fifth row 111 holds three
    // attempts and 222 one; 333 then brings the total to five. 444 is refused although it has no
    // attempt of its own.
    const Step steps[] = {
        {"the first attempt for an ID", "111", "10.0.0.1", Admission::admitted},
        {"a second from the same address for the same ID", "111", "10.0.0.1", Admission::already_under_way},
        {"another address for the same ID", "111", "10.0.0.2", Admission::admitted},
        {"the same address for another ID", "222", "10.0.0.1", Admission::admitted},
        {"a third address for the ID", "111", "10.0.0.3", Admission::admitted},
        {"a fourth for the ID: past its bound", "111", "10.0.0.4", Admission::too_many},
        {"still the same address first", "111", "10.0.0.1", Admission::already_under_way},
        {"a fifth in all", "333", "10.0.0.5", Admission::admitted},
        {"a sixth in all: past the overall bound", "444", "10.0.0.6", Admission::too_many},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(table.admits(step.id, step.address), step.admission);
        // `admits` only answers; it is `start` that takes up room, so refused rows leave the
        // counts and numbers alone.
        if (step.admission == Admission::admitted) table.start(attempt_of(step.id, step.address), now);
    }
    EXPECT_EQ(table.size(), 5u);
    // `start` checks the bounds itself and throws, so a caller has to ask `admits` first.
    EXPECT_THROW(table.start(attempt_of("444", "10.0.0.6"), now), std::logic_error);
    // One more viewer connection may not hold two attempts.
    const auto viewer = table.find(1)->viewer;
    // Number 5 is the attempt for 333. Taking it out leaves four of five places used, so with a
    // new ID and address the next throw can only come from the viewer being in use.
    table.take(5);
    EXPECT_THROW(table.start(attempt_of("555", "10.0.0.7", viewer), now), std::logic_error);

    // Ending one makes room for exactly one.
    table.take(1);  // 111 from 10.0.0.1
    // Three attempts remain, two of them for 111. Neither question starts anything, so both are
    // answered from that same state.
    EXPECT_EQ(table.admits("111", "10.0.0.1"), Admission::admitted);
    EXPECT_EQ(table.admits("444", "10.0.0.6"), Admission::admitted);
}

// Times are passed in rather than read from the clock by the table, so the test checks exact
// limits without waiting.
TEST(PendingPairings, DeadlinesComeOldestFirst) {
    PendingPairings table({2s, 16, 1024});
    const auto start = Clock::now();
    EXPECT_FALSE(table.next_deadline());
    // The attempts start at 0, 500, 1000 and 1500 ms, so with 2 s each they fall due at 2000,
    // 2500, 3000 and 3500 ms.
    for (int i = 0; i < 4; ++i) table.start(attempt_of("111", "10.0.0." + std::to_string(i)), start + i * 500ms);
    EXPECT_EQ(table.next_deadline(), start + 2s);
    EXPECT_TRUE(table.overdue(start + 1999ms).empty());
    // The limit is inclusive: an attempt is overdue at its deadline, not just after it.
    EXPECT_EQ(table.overdue(start + 2s), (std::vector<std::uint64_t>{1}));
    // Number 1 is listed again because `overdue` only reports; an attempt stays in the table until
    // `take`.
    EXPECT_EQ(table.overdue(start + 3s), (std::vector<std::uint64_t>{1, 2, 3}));
    table.take(1);
    table.take(2);
    EXPECT_EQ(table.next_deadline(), start + 3s);
    table.take(3);
    table.take(4);
    EXPECT_FALSE(table.next_deadline());
}

// However many come and go, the table holds at most its bound, and nothing of those that left.
TEST(PendingPairings, AFloodStaysWithinTheBoundsAndLeavesNothingBehind) {
    PendingPairings table({5s, 16, 64});
    const auto now = Clock::now();
    std::size_t admitted = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 100; ++i) {
            // Seven IDs with 16 places each could hold 112, so the overall bound of 64 is reached
            // first. In each round `i` from 0 to 63 is admitted, giving ID 100 ten attempts and
            // the others nine, and the remaining 36 are refused.
            const std::string id = std::to_string(100 + i % 7);
            // Unique for each round and `i`, so no refusal comes from an address already having an
            // attempt.
            const std::string address = "10." + std::to_string(round) + ".0." + std::to_string(i);
            if (table.admits(id, address) != Admission::admitted) continue;
            table.start(attempt_of(id, address), now);
            ++admitted;
            EXPECT_LE(table.size(), 64u);
            EXPECT_LE(table.count_for(id), 16u);
        }
        // All attempts of the round started at `now`, so all are due at exactly 5 s and the table
        // empties before the next round.
        for (const std::uint64_t number : table.overdue(now + 5s)) table.take(number);
        EXPECT_EQ(table.size(), 0u);
        EXPECT_EQ(table.count_for("100"), 0u);
    }
    // Every round has to admit a full 64, 3200 in all; places left occupied by an earlier round
    // would lower the sum.
    EXPECT_EQ(admitted, 50u * 64u);
}

}  // namespace
}  // namespace quillfen
