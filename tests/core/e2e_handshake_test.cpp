// The handshake between a viewer and a host that holds one or two passwords: either password
// gets in, a wrong one and a wrong Partner ID do not, and hostile messages end it.
#include "core/e2e/password_handshake.hpp"
#include "support/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::e2e {
namespace {

// The ID both ends use unless a case gives the viewer another; it enters the handshake on both
// sides, so a mismatch makes the run fail.
constexpr std::string_view kPartnerId = "123456789";

// Fixed values in place of random ones make a run repeatable. The seed sets the nonce and the next
// two numbers the scalars, so seed 1 gives 1, 2 and 3, and the two slots never share a scalar.
HostRandom host_random(bool swap_slots, std::uint8_t seed = 1) {
    HostRandom random;
    random.nonce.fill(seed);
    random.scalars[0].fill(static_cast<std::uint8_t>(seed + 1));
    random.scalars[1].fill(static_cast<std::uint8_t>(seed + 2));
    // A known filling lets a test play a viewer that guesses the dummy password.
    random.dummy_password.fill('d');
    random.swap_slots = swap_slots;
    return random;
}

// Seed 9 gives nonce 9 and scalar 10, clear of the host's 1, 2 and 3, so the two sides do not
// share a value by accident.
ViewerRandom viewer_random(std::uint8_t seed = 9) {
    ViewerRandom random;
    random.nonce.fill(seed);
    random.scalar.fill(static_cast<std::uint8_t>(seed + 1));
    return random;
}

// Both sides of one run, message by message.
struct HandshakeRun {
    // Must stay above host: members are initialised in order of declaration, and host is built
    // from this vector after the parameter has been moved into it. The views do not own their
    // text, so the passwords passed in have to outlive the run; the tests use literals.
    std::vector<std::string_view> host_passwords;
    HostHandshake host;
    ViewerHandshake viewer;

    HandshakeRun(std::vector<std::string_view> passwords, std::string_view viewer_password, bool swap_slots = false,
        std::string_view viewer_partner_id = kPartnerId)
        : host_passwords(std::move(passwords)),
          host(kPartnerId, host_passwords, host_random(swap_slots)),
          viewer(viewer_partner_id, viewer_password, viewer_random()) {}

    // Plays the first three messages: hello, the viewer's share, the host's answer. Afterwards the
    // viewer is ready for finish() and the host for confirm(). It can run once, as share() and
    // answer() refuse a second call. value() throws if either side refuses, which fails the test
    // at once.
    Bytes host_shares() { return host.answer(viewer.share(host.hello()).value()).value(); }
};

// Takes both results by mutable reference because sealing and opening move the packet counts on.
void expect_channel(HostResult& host, ViewerResult& viewer) {
    EXPECT_EQ(host.safety_code, viewer.safety_code);
    const Bytes to_viewer = host.sealer.seal(Bytes{1, 2, 3});
    EXPECT_EQ(viewer.opener.open(to_viewer), (Bytes{1, 2, 3}));
    EXPECT_EQ(host.opener.open(viewer.sealer.seal(Bytes{4, 5})), (Bytes{4, 5}));
    // Each direction has its own key: a packet sent back as if from the other side fails.
    EXPECT_FALSE(host.opener.open(to_viewer));
}

TEST(E2eHandshake, EitherPasswordGetsInAndOnlyTheHostLearnsWhich) {
    const struct {
        const char* name;
        std::vector<std::string_view> host_passwords;
        std::string_view viewer_password;
        // With two equal passwords both slots match, so no particular index can be required.
        std::optional<std::size_t> password_index;  // none: either will do
    } cases[] = {
        {"the passcode of two", {"passcode-1", "permanent pw"}, "passcode-1", 0},
        {"the permanent password of two", {"passcode-1", "permanent pw"}, "permanent pw", 1},
        {"the only password", {"passcode-1"}, "passcode-1", 0},
        {"both passwords alike", {"same", "same"}, "same", std::nullopt},
        {"a long one in unicode", {"x", "pässwörd ✓ 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 "
                                        "0123456789 0123456789 0123456789 0123456789 0123456789"},
         "pässwörd ✓ 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 "
         "0123456789 0123456789 0123456789 0123456789 0123456789",
         1},
    };
    for (const auto& c : cases) {
        // Runs each case with both slot orders. The index reported at the end must refer to the
        // host's list of passwords and not to the slot in the message, so swapping must not change
        // it.
        for (const bool swap_slots : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swap_slots ? ", slots swapped" : ""));
            HandshakeRun run(c.host_passwords, c.viewer_password, swap_slots);
            const Bytes hello = run.host.hello();
            const Bytes share = run.viewer.share(hello).value();
            const Bytes shares = run.host.answer(share).value();
            // One shape whatever the host holds.
            EXPECT_EQ(hello.size(), HOST_HELLO_BYTES);
            EXPECT_EQ(share.size(), VIEWER_SHARE_BYTES);
            EXPECT_EQ(shares.size(), HOST_SHARES_BYTES);
            auto viewer = run.viewer.finish(shares);
            // The failure code is printed as a number if this fails, and the assertion stops the
            // test before the empty result is dereferenced.
            ASSERT_TRUE(viewer) << static_cast<int>(run.viewer.failure());
            EXPECT_EQ(viewer->confirm.size(), VIEWER_CONFIRM_BYTES);
            // The host learns which password was used here, from the viewer's confirmation; up to
            // this point it has answered for both slots alike.
            auto host = run.host.confirm(viewer->confirm);
            ASSERT_TRUE(host) << static_cast<int>(run.host.failure());
            if (c.password_index) {
                EXPECT_EQ(host->password_index, *c.password_index);
            }
            expect_channel(*host, *viewer);
        }
    }
}

TEST(E2eHandshake, AWrongPasswordOrPartnerIdGetsNowhere) {
    const struct {
        const char* name;
        std::vector<std::string_view> host_passwords;
        std::string_view viewer_password, viewer_partner_id;
        // Off by default, so the cases that leave it out are ordinary wrong passwords.
        bool matches_dummy = false;
    } cases[] = {
        {"a wrong password against two", {"passcode-1", "permanent pw"}, "passcode-2", kPartnerId},
        {"a wrong password against one", {"passcode-1"}, "permanent pw", kPartnerId},
        {"a password differing in case", {"Passcode"}, "passcode", kPartnerId},
        {"the right password for another Partner ID", {"passcode-1"}, "passcode-1", "123456780"},
        // The stand-in for the missing password must not let in whoever guesses it.
        {"the host's dummy password itself", {"passcode-1"}, std::string_view("dddddddddddddddddddddddddddddddd"), kPartnerId,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong Partner ID goes to the viewer alone; the host keeps the usual one.
        HandshakeRun run(c.host_passwords, c.viewer_password, false, c.viewer_partner_id);
        // Even with a wrong password this exchange completes, because neither side can tell before
        // the tags are checked.
        const Bytes shares = run.host_shares();
        const auto viewer = run.viewer.finish(shares);
        // A host with one password fills its other slot from the dummy. A viewer that uses the
        // dummy's text finds a matching tag there and believes it succeeded, so the refusal has to
        // come from the host.
        if (c.matches_dummy) {
            // The viewer matched the dummy's slot; the host refuses its confirmation all the same.
            ASSERT_TRUE(viewer);
            EXPECT_FALSE(run.host.confirm(viewer->confirm));
        } else {
            // No tag in the host's answer fits the viewer's key, so the viewer notices the
            // mismatch first and has no confirmation to send.
            EXPECT_FALSE(viewer);
            EXPECT_EQ(run.viewer.failure(), HandshakeFailure::wrong_password);
            // A viewer that sends something anyway is refused too.
            EXPECT_FALSE(run.host.confirm(Bytes(VIEWER_CONFIRM_BYTES, 0x5a)));
        }
        // The host reports the same failure on both paths, so a guessed dummy looks like any other
        // wrong password.
        EXPECT_EQ(run.host.failure(), HandshakeFailure::wrong_password);
    }
}

TEST(E2eHandshake, HostRefusesHostileViewerShares) {
    // The nonce is ordinary, so the first three cases can be refused for their point alone.
    const Bytes nonce(HANDSHAKE_NONCE_BYTES, 3);
    // Builds a viewer share as the nonce followed by the point.
    const auto share_with = [&](const Bytes& point) {
        Bytes share = nonce;
        share.insert(share.end(), point.begin(), point.end());
        return share;
    };
    const struct {
        const char* name;
        Bytes share;
    } cases[] = {
        {"the identity as Ya", share_with(Bytes(CPACE_POINT_BYTES, 0))},
        {"Ya no canonical encoding", share_with(Bytes(CPACE_POINT_BYTES, 0xff))},
        {"Ya off the group", share_with(test::from_hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"))},
        {"one byte short", Bytes(VIEWER_SHARE_BYTES - 1, 1)},
        {"one byte long", Bytes(VIEWER_SHARE_BYTES + 1, 1)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view passwords[] = {"passcode"};
        // A failure is final, so each case gets its own host. hello() is not called first:
        // answer() does not depend on it.
        HostHandshake host(kPartnerId, passwords, host_random(false));
        EXPECT_FALSE(host.answer(c.share));
        EXPECT_EQ(host.failure(), HandshakeFailure::malformed);
        EXPECT_FALSE(host.confirm(Bytes(VIEWER_CONFIRM_BYTES, 0)));
        // The later call replaces the reason: malformed becomes out_of_order. Whoever needs the
        // first cause has to read failure() before calling anything else.
        EXPECT_EQ(host.failure(), HandshakeFailure::out_of_order);
    }
}

TEST(E2eHandshake, ViewerRefusesHostileHostShares) {
    // No slots are swapped, so password "a" belongs to slot 0, whose tag is the one altered
    // further down.
    HandshakeRun reference({"a", "b"}, "a");
    const Bytes genuine = reference.host_shares();
    // Overwrites part of a copy. The 128 bytes hold the two points at 0 and 32, followed by their
    // tags at 64 and 96, which is where the offsets in the cases come from.
    const auto with = [&](std::size_t at, const Bytes& part) {
        Bytes shares = genuine;
        std::copy(part.begin(), part.end(), shares.begin() + static_cast<std::ptrdiff_t>(at));
        return shares;
    };
    const auto swapped_tags = [&] {
        Bytes shares = genuine;
        // Exchanges bytes 64 to 95 with 96 to 127, so each tag is genuine but stands in the wrong
        // slot.
        std::swap_ranges(shares.begin() + 64, shares.begin() + 96, shares.begin() + 96);
        return shares;
    };
    // Another session's genuine answer: the host's nonce differs, so does sid.
    HandshakeRun other({"a", "b"}, "a");
    // Seed 50 changes the nonce to 50 and the scalars to 51 and 52. The host has to be replaced
    // before host_shares() runs, so that the viewer's share answers the new hello.
    other.host = HostHandshake(kPartnerId, other.host_passwords, host_random(false, 50));
    const Bytes other_session = other.host_shares();

    // The expected reason shows where a message fails: a bad length or point is malformed, while a
    // well-formed message whose tags do not fit looks the same as a wrong password.
    const struct {
        const char* name;
        Bytes shares;
        HandshakeFailure failure;
    } cases[] = {
        {"the identity in slot 0", with(0, Bytes(32, 0)), HandshakeFailure::malformed},
        {"no encoding in slot 1", with(32, Bytes(32, 0xff)), HandshakeFailure::malformed},
        {"one byte short", Bytes(genuine.begin(), genuine.end() - 1), HandshakeFailure::malformed},
        {"one byte long", [&] { Bytes longer = genuine; longer.push_back(0); return longer; }(), HandshakeFailure::malformed},
        {"an altered tag", with(64, Bytes{static_cast<std::uint8_t>(genuine[64] ^ 1)}), HandshakeFailure::wrong_password},
        {"the tags swapped", swapped_tags(), HandshakeFailure::wrong_password},
        {"the answer of another session", other_session, HandshakeFailure::wrong_password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses the same fixed nonce and scalar as the reference viewer, so the genuine answer fits
        // this viewer too. Its refusal at the end can then come just from the earlier failure.
        ViewerHandshake viewer(kPartnerId, "a", viewer_random());
        // hello() may be asked for again after the host has answered.
        ASSERT_TRUE(viewer.share(reference.host.hello()));
        EXPECT_FALSE(viewer.finish(c.shares));
        EXPECT_EQ(viewer.failure(), c.failure);
        EXPECT_FALSE(viewer.finish(genuine)) << "a failure is final";
    }
}

TEST(E2eHandshake, StepsRunOnceAndInOrder) {
    const std::string_view passwords[] = {"pw"};
    {
        // Without share() there is no session to finish, so the right length of the message does
        // not help.
        ViewerHandshake viewer(kPartnerId, "pw", viewer_random());
        EXPECT_FALSE(viewer.finish(Bytes(HOST_SHARES_BYTES, 0)));
        EXPECT_EQ(viewer.failure(), HandshakeFailure::out_of_order);
    }
    {
        ViewerHandshake viewer(kPartnerId, "pw", viewer_random());
        // A hello of the right length is accepted whatever its bytes; a false one shows up later,
        // when the tags do not fit.
        ASSERT_TRUE(viewer.share(Bytes(HOST_HELLO_BYTES, 1)));
        EXPECT_FALSE(viewer.share(Bytes(HOST_HELLO_BYTES, 1)));
        EXPECT_EQ(viewer.failure(), HandshakeFailure::out_of_order);
    }
    {
        ViewerHandshake viewer(kPartnerId, "pw", viewer_random());
        // One byte too many is refused as malformed rather than cut to size.
        EXPECT_FALSE(viewer.share(Bytes(HOST_HELLO_BYTES + 1, 1)));
        EXPECT_EQ(viewer.failure(), HandshakeFailure::malformed);
    }
    {
        HostHandshake host(kPartnerId, passwords, host_random(false));
        // The host has sent no shares yet, so there is nothing a confirmation could confirm.
        EXPECT_FALSE(host.confirm(Bytes(VIEWER_CONFIRM_BYTES, 0)));
        EXPECT_EQ(host.failure(), HandshakeFailure::out_of_order);
    }
    {
        HandshakeRun run({"pw"}, "pw");
        const Bytes share = run.viewer.share(run.host.hello()).value();
        ASSERT_TRUE(run.host.answer(share));
        // The same valid share is refused the second time, so one run of the host cannot be used
        // to try several shares.
        EXPECT_FALSE(run.host.answer(share)) << "a second answer";
        EXPECT_EQ(run.host.failure(), HandshakeFailure::out_of_order);
    }
    {
        HandshakeRun run({"pw"}, "pw");
        auto viewer = run.viewer.finish(run.host_shares()).value();
        ASSERT_TRUE(run.host.confirm(viewer.confirm));
        // A confirmation is good for one channel; accepting it twice would start a second one with
        // the same keys and packet numbers.
        EXPECT_FALSE(run.host.confirm(viewer.confirm)) << "a replayed confirmation";
    }
    {
        // Brings the host to the point where it waits for a confirmation, so that the length is
        // what gets refused and not the order.
        HandshakeRun run({"pw"}, "pw");
        (void)run.host_shares();
        EXPECT_FALSE(run.host.confirm(Bytes(VIEWER_CONFIRM_BYTES - 1, 0)));
        EXPECT_EQ(run.host.failure(), HandshakeFailure::malformed);
    }
}

TEST(E2eHandshake, HostNeedsOneOrTwoPasswordsNoneEmpty) {
    // No password, three, an empty one alone, and an empty one behind a good one: the check has to
    // look past the first entry.
    const std::vector<std::vector<std::string_view>> refused = {{}, {"a", "b", "c"}, {""}, {"a", ""}};
    for (const auto& passwords : refused) {
        // These are errors of the caller and not of the peer, so the constructor throws instead of
        // setting a failure code.
        EXPECT_THROW(HostHandshake(kPartnerId, passwords, host_random(false)), std::invalid_argument);
    }
}

TEST(E2eHandshake, FreshRandomnessGivesFreshMessages) {
    const std::string_view passwords[] = {"pw"};
    HostHandshake first(kPartnerId, passwords, HostRandom::fresh());
    HostHandshake second(kPartnerId, passwords, HostRandom::fresh());
    // Nothing but the random input differs between the two hosts, so equal hellos would mean that
    // it was reused.
    EXPECT_NE(first.hello(), second.hello());
    ViewerHandshake viewer(kPartnerId, "pw", ViewerRandom::fresh());
    // The calls run from the inside out: hello, share, answer, finish. This run has no fixed
    // values, which shows that the handshake does not depend on the ones used elsewhere.
    auto result = viewer.finish(first.answer(viewer.share(first.hello()).value()).value());
    ASSERT_TRUE(result);
    EXPECT_TRUE(first.confirm(result->confirm));
}

}  // namespace
}  // namespace quillfen::e2e
