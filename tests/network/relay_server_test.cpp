/*
 * Runs a relay over real loopback WebSocket connections and checks what its clients receive, what
 * it logs and which connections it closes. The usual path is that a host registers an ID with a
 * passcode, a viewer pairs using both, and packets then pass between the two. Fixture helpers do
 * the registering, pairing and forwarding checks, while derived fixtures change the deadlines, the
 * memory budget or the transport. Messages on a connection are read in order, so a test has to
 * consume each acknowledgement or notice before it looks for what follows. The standalone tests
 * start the relay program as a child process instead and judge it by its output and exit status.
 */
#include "network/relay_fixture.hpp"
#include "network/relay_server/relay_server.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/raw_ws_client.hpp"
#include "support/log_capture.hpp"
#include "support/self_signed_certificate.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RelayTest;
using testing::succeeded;
using testing::WsTestClient;
using Client = std::unique_ptr<WsTestClient>;

// The generator is seeded explicitly, so the same size and seed give the same bytes on every call.
// Tests rely on this to rebuild an expected payload instead of keeping a copy. Only the low eight
// bits of each generated number are kept.
Bytes random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Builds a packet by hand: a four-byte big-endian header length, then the header text, with no
// binary part. It does not go through serialize_packet, so the header can be something no
// serializer would write. For "{not json", nine characters long, the message starts with 00 00 00
// 09.
Bytes raw_header_message(const std::string& header) {
    const auto n = static_cast<std::uint32_t>(header.size());
    Bytes message{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    message.insert(message.end(), header.begin(), header.end());
    return message;
}

// A depth of 3 gives "[[[]]]". The brackets balance, so the text is valid JSON and a refusal can
// only come from its depth or size.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(RelayTest, LogsWhereItListens) {
    EXPECT_TRUE(logs_.has("[INFO] Relay Server running at ws://127.0.0.1:" + std::to_string(relay_->port())));
}

// Spaces around and inside the ID are removed, while the passcode is trimmed at its ends. The
// permanent password shows up in the log only as SET, not as its text.
TEST_F(RelayTest, RegistrationStoresDigitsWithoutSpaces) {
    Client host = connect();
    host->send_packet(MessageType::REGISTER_HOST,
                      {{"host_id", " 123 456 789 "}, {"passcode", " 4321 "}, {"permanent_password", "secret"}});
    const Packet ack = host->receive_packet();
    EXPECT_EQ(ack.type, "register_host_ack");
    // Comparing the dumped text checks the order of the keys as well as their values: "success"
    // has to come before "host_id".
    EXPECT_EQ(ack.data.dump(), R"({"success":true,"host_id":"123456789"})");
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 123456789 (Perm pass: SET)"));

    Client viewer = connect();
    // The viewer's spelling has a tab, inner spaces and a newline, yet it must reduce to the same
    // 123456789 the host registered. Both sides therefore need the same clean-up, or the lookup
    // would miss.
    const Packet paired = try_pair(*viewer, "\t123 456 789\n", "4321");
    EXPECT_EQ(paired.data.value("success", false), true) << paired.data.dump();
}

TEST_F(RelayTest, RefusedRegistrationsLeaveTheConnectionAndEarlierRegistrationUsable) {
    Client host = register_host("111222333", "1111");
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 111222333 (Perm pass: NONE)"));
    // A null ID counts as missing and must not turn into the text "null", although a number is
    // accepted further down.
    const std::vector<Json> refused = {
        {{"host_id", "111222333"}},                       // no passcode
        {{"host_id", "111222333"}, {"passcode", "   "}},  // passcode only white space
        {{"host_id", "   "}, {"passcode", "2222"}},       // ID only white space
        {{"passcode", "2222"}},                           // no ID
        {{"host_id", nullptr}, {"passcode", "2222"}},     // null ID
    };
    for (const Json& data : refused) {
        SCOPED_TRACE(data.dump());
        // All refusals go over the one connection that already holds 111222333, so each reply also
        // shows that the refusal before it did not close the connection.
        host->send_packet(MessageType::REGISTER_HOST, data);
        EXPECT_EQ(host->receive_packet().data.dump(), R"({"success":false,"error":"Invalid ID or Passcode"})");
    }
    // The registration made before the refusals still holds, with its old passcode.
    Client viewer = pair_viewer(*host, "111222333", "1111");
    expect_forwarded(*host, *viewer);

    // A numeric ID is taken as its text.
    Client numeric = connect();
    numeric->send_packet(MessageType::REGISTER_HOST, {{"host_id", 987654321}, {"passcode", "5555"}});
    EXPECT_EQ(numeric->receive_packet().data.dump(), R"({"success":true,"host_id":"987654321"})");
}

TEST_F(RelayTest, PairingAnswersBothSides) {
    Client host = connect();
    // The host's info is nested on purpose: the relay has to hand it to the viewer unchanged, as
    // host_info, whatever its shape.
    const Json info = {{"monitors", Json::array({{{"id", 1}, {"width", 1920}}})}, {"os", "Windows"}};
    host->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "1234"}, {"info", info}});
    // This acknowledgement has to be read here, or the later read that expects partner_connected
    // would get it instead.
    ASSERT_EQ(host->receive_packet().data.value("success", false), true);

    Client viewer = connect();
    viewer->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", "123456789"},
                                                       {"partner_passcode", "1234"},
                                                       {"mode", "file_transfer"},
                                                       {"viewer_info", {{"name", "Ana"}}}});
    const Packet ack = viewer->receive_packet();
    EXPECT_EQ(ack.type, "connect_partner_ack");
    EXPECT_EQ(ack.data.dump(), Json({{"success", true},
                                     {"partner_id", "123456789"},
                                     {"host_info", info},
                                     {"mode", "file_transfer"}})
                                   .dump());
    const Packet announced = host->receive_packet();
    EXPECT_EQ(announced.type, "partner_connected");
    // The host learns the mode and the viewer's own description. The exact comparison also proves
    // that the passcode is not passed along.
    EXPECT_EQ(announced.data.dump(), R"({"mode":"file_transfer","viewer_info":{"name":"Ana"}})");
    EXPECT_TRUE(logs_.has("[INFO] Connection attempt for Partner ID: '123456789' (Total active hosts: 1)"));
    EXPECT_TRUE(logs_.has("[INFO] Viewer paired successfully with Host: 123456789"));

    // Defaults: mode "remote_control", viewer_info {}.
    Client second = connect();
    // A host has one viewer at a time, so this pairing also pushes out the first viewer, and the
    // host is told about the newcomer as it was about the first.
    ASSERT_EQ(try_pair(*second, "123456789", "1234").data.value("mode", ""), "remote_control");
    expect_disconnected(*viewer, "Replaced by new session");
    EXPECT_EQ(host->receive_packet().data.dump(), R"({"mode":"remote_control","viewer_info":{}})");
}

TEST_F(RelayTest, PasswordsAcceptedAndRefused) {
    Client with_permanent = register_host("100000001", "1111", "long-term");
    Client without_permanent = register_host("100000002", "2222");
    // The answer is JSON text with two meanings: true is compared with the reply's "success"
    // field, and a string is compared with its "error" field.
    struct Case {
        const char* id;
        const char* password;
        const char* answer;
    };
    const Case cases[] = {
        {"100000001", "1111", R"(true)"},
        {"100000001", " long-term ", R"(true)"},
        {"100000001", "LONG-TERM", R"("Incorrect Partner Password.")"},
        {"100000002", "", R"("Incorrect Partner Password.")"},  // an empty permanent password never matches
        {"100000003", "1111", R"("Partner ID '100000003' is offline or not found.")"},
    };
    // The table holds one wrong password for each of two IDs, well below the five that lock an ID
    // in WrongPasswordsLockTheIdForThatAddress. More wrong guesses at one ID could change the
    // later answers to the throttling error.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.password);
        Client viewer = connect();
        const Packet ack = try_pair(*viewer, c.id, c.password);
        const Json expected = Json::parse(c.answer);
        EXPECT_EQ(expected.is_boolean() ? ack.data["success"] : ack.data.value("error", Json()), expected)
            << ack.data.dump();
    }
    EXPECT_TRUE(logs_.has("[WARNING] Incorrect password for Host ID '100000001'"));
    EXPECT_TRUE(logs_.has("[WARNING] Partner ID '100000003' not found in active hosts: ['100000001', '100000002']"));
}

TEST_F(RelayTest, NotFoundWarningListsAtMostTwentyIds) {
    std::vector<Client> hosts;
    // With 23 hosts and a list cut at 20, the warning must end in "and 3 more". The IDs run
    // upwards from 500000000 in the order they are registered.
    for (int i = 0; i < 23; ++i) hosts.push_back(register_host(std::to_string(500000000 + i), "1111"));
    Client viewer = connect();
    try_pair(*viewer, "999999999", "1111");
    std::string listed = "[";
    // The first entry gets only its opening quote and later ones a comma before it, giving
    // ['500000000', '500000001' and so on up to '500000019'.
    for (int i = 0; i < 20; ++i) listed += (i ? ", '" : "'") + std::to_string(500000000 + i) + "'";
    EXPECT_TRUE(logs_.has("[WARNING] Partner ID '999999999' not found in active hosts: " + listed + "] and 3 more"));
}

TEST_F(RelayTest, ForwardsBothWaysByteForByte) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    // The extra 17 bytes keep the payload from ending on a round block boundary, where a lost or
    // repeated tail would be easier to overlook.
    expect_forwarded(*host, *viewer, random_bytes(6 * 1024 * 1024 + 17));
    expect_forwarded(*viewer, *host, random_bytes(3 * 1024 * 1024, 11));
    // The relay's own packet types are forwarded like any other once paired.
    host->send_packet(MessageType::CONNECT_PARTNER_ACK, {{"success", true}});
    EXPECT_EQ(viewer->receive_packet().type, "connect_partner_ack");
}

// Both ways at once, in bursts of sizes from a few bytes to more than a read step: on a relay with
// several loops each message is handed from its sender's loop to its receiver's.
TEST_F(RelayTest, BurstsArriveWholeAndInOrderBothWays) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    constexpr int kMessages = 120;
    // Rebuilds message number index for one direction from its arguments alone, so the receiving
    // loop can compare without storing what was sent. The two directions use different seeds, so a
    // message returned to its own sender would not match.
    const auto message = [](int index, unsigned seed) {
        // Indexes 9, 19 and so on up to 119 carry 1 MiB plus 3 bytes, twelve large messages in
        // each direction. The others grow with the index: 0 bytes at index 0, 397 at index 1 and
        // 46,846 at index 118. Small messages thus follow large ones closely and would show any
        // overtaking.
        const std::size_t size = index % 10 == 9 ? 1024 * 1024 + 3 : static_cast<std::size_t>(index * 397 % 70000);
        return serialize_packet(MessageType::SCREEN_FRAME, {{"seq", index}}, random_bytes(size, seed + index));
    };
    // Nothing is received until all 240 messages have been sent, so traffic builds up in both
    // directions at once.
    for (int i = 0; i < kMessages; ++i) {
        host->send_binary(message(i, 1));
        viewer->send_binary(message(i, 5));
    }
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const auto to_viewer = viewer->receive(10s);
        const auto to_host = host->receive(10s);
        // This has to be an ASSERT, because the lines below dereference both results.
        ASSERT_TRUE(to_viewer && to_host);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to a megabyte of bytes,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(to_viewer->bytes == message(i, 1));
        EXPECT_TRUE(to_host->bytes == message(i, 5));
    }
}

// Having no partner is not an error: the packet is dropped without a reply and the sender stays
// connected. That holds for a client with no role as well as for a host still waiting for its
// viewer.
TEST_F(RelayTest, PacketsWithoutPairingAreDroppedSilently) {
    Client stranger = connect();
    stranger->send_packet(MessageType::PING, {{"timestamp", 1}});
    stranger->send_text("abc");  // too short to be a packet: skipped
    // Two bytes cannot even hold the four-byte header length, so this is skipped just like the
    // short text above.
    stranger->send_binary({0, 0});
    EXPECT_TRUE(stranger->receives_nothing());

    Client host = register_host("123456789", "1234");
    host->send_packet(MessageType::SCREEN_FRAME, {}, {1, 2, 3});  // no viewer yet
    EXPECT_TRUE(host->receives_nothing());
    // The stranger's connection is still open and usable.
    stranger->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", "123456789"}, {"partner_passcode", "1234"}});
    EXPECT_EQ(stranger->receive_packet().data.value("success", false), true);
}

// Replacement ends the first viewer's pairing but not its connection, so that client can still
// send. Its packets must no longer reach the host, and the host's must no longer reach it.
TEST_F(RelayTest, SecondViewerReplacesFirst) {
    Client host = register_host("123456789", "1234");
    Client first = pair_viewer(*host, "123456789", "1234");
    Client second = pair_viewer(*host, "123456789", "1234");
    expect_disconnected(*first, "Replaced by new session");

    first->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}});
    expect_forwarded(*second, *host);  // arrives first: the replaced viewer's packet was dropped
    EXPECT_TRUE(host->receives_nothing());
    expect_forwarded(*host, *second);
    EXPECT_TRUE(first->receives_nothing());

    first.reset();  // its departure leaves the new pairing alone
    EXPECT_TRUE(host->receives_nothing());
    expect_forwarded(*host, *second);
}

// The newest connection to register an ID wins it, even though the old host is still connected and
// its passcode was different.
TEST_F(RelayTest, HostFromNewConnectionReplacesOld) {
    Client old_host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*old_host, "123456789", "1234");
    Client new_host = register_host("123456789", "9999");
    // A displaced host loses its connection, unlike a displaced viewer, which is only told and
    // stays connected.
    EXPECT_TRUE(old_host->closed());
    expect_disconnected(*viewer, "Host disconnected");
    EXPECT_TRUE(logs_.has("[INFO] Host disconnected: 123456789"));

    // The new registration has no viewer and the new passcode.
    new_host->send_packet(MessageType::SCREEN_FRAME, {}, {9});
    // The viewer is not carried over to the new host: it knew the old passcode, not the new one,
    // and has to pair again.
    EXPECT_TRUE(viewer->receives_nothing());
    Client other = connect();
    EXPECT_EQ(try_pair(*other, "123456789", "1234").data.value("error", ""), "Incorrect Partner Password.");
    Client paired = pair_viewer(*new_host, "123456789", "9999");
    expect_forwarded(*new_host, *paired);
}

TEST_F(RelayTest, HostAndViewerDeparturesAreAnnounced) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    // Destroying the client closes its connection, which is how the relay learns of the departure.
    viewer.reset();
    expect_disconnected(*host, "Viewer disconnected");
    EXPECT_TRUE(logs_.has("[INFO] Viewer disconnected"));

    // Pairing again without a new registration shows that the host kept its ID and passcode after
    // its viewer left.
    viewer = pair_viewer(*host, "123456789", "1234");
    host.reset();
    expect_disconnected(*viewer, "Host disconnected");
    Client late = connect();
    // The ID goes away with its host, so a late viewer gets the offline answer and not a password
    // error.
    EXPECT_EQ(try_pair(*late, "123456789", "1234").data.value("error", ""),
              "Partner ID '123456789' is offline or not found.");
}

// Registering again from the connection that already owns the ID is an update, not a takeover: the
// passcode changes at once for new viewers, while the current pairing continues.
TEST_F(RelayTest, ReRegisteringTheSameIdKeepsTheViewer) {
    Client host = register_host("123456789", "1111");
    Client viewer = pair_viewer(*host, "123456789", "1111");
    host->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "2222"}});
    ASSERT_EQ(host->receive_packet().data.value("success", false), true);

    expect_forwarded(*host, *viewer);
    expect_forwarded(*viewer, *host);
    Client other = connect();
    EXPECT_EQ(try_pair(*other, "123456789", "1111").data.value("error", ""), "Incorrect Partner Password.");
    // The connection refused just above may try again at once. This success also replaces the
    // first viewer, so it has to come after the forwarding checks.
    EXPECT_EQ(try_pair(*other, "123456789", "2222").data.value("success", false), true);
}

// A connection has one role at a time. Becoming a host ends the viewer role first, and the old
// host is told as if the viewer had disconnected.
TEST_F(RelayTest, ViewerThatRegistersAsHostLeavesItsPairing) {
    Client host = register_host("100000001", "1111");
    Client viewer = pair_viewer(*host, "100000001", "1111");
    viewer->send_packet(MessageType::REGISTER_HOST, {{"host_id", "100000002"}, {"passcode", "2222"}});
    ASSERT_EQ(viewer->receive_packet().data.value("success", false), true);
    expect_disconnected(*host, "Viewer disconnected");
    // The former viewer is still connected, so silence here means the pairing is gone, not that
    // the client is.
    host->send_packet(MessageType::SCREEN_FRAME, {}, {1});
    EXPECT_TRUE(viewer->receives_nothing());
}

// One connection holds one ID. Taking a second releases the first, and its viewer is told the host
// has gone although the connection lives on under the new ID.
TEST_F(RelayTest, HostThatRegistersAnotherIdGivesUpTheFirst) {
    Client host = register_host("100000001", "1111");
    Client viewer = pair_viewer(*host, "100000001", "1111");
    host->send_packet(MessageType::REGISTER_HOST, {{"host_id", "100000002"}, {"passcode", "2222"}});
    ASSERT_EQ(host->receive_packet().data.value("success", false), true);
    expect_disconnected(*viewer, "Host disconnected");
    Client other = connect();
    // The default is true here, so a reply without a "success" field fails the check too.
    EXPECT_EQ(try_pair(*other, "100000001", "1111").data.value("success", true), false);
    EXPECT_EQ(try_pair(*other, "100000002", "2222").data.value("success", false), true);
}

// A viewer has one host at a time. Pairing elsewhere leaves the first host registered but without
// a viewer, so the frame it sends afterwards has nowhere to go.
TEST_F(RelayTest, ViewerThatPairsAgainLeavesItsFirstHost) {
    Client first = register_host("100000001", "1111");
    Client second = register_host("100000002", "2222");
    Client viewer = pair_viewer(*first, "100000001", "1111");
    ASSERT_EQ(try_pair(*viewer, "100000002", "2222").data.value("success", false), true);
    expect_disconnected(*first, "Viewer disconnected");
    EXPECT_EQ(second->receive_packet().type, "partner_connected");
    first->send_packet(MessageType::SCREEN_FRAME, {}, {1});
    expect_forwarded(*second, *viewer);  // and nothing from the first host before it
}

// The opposite change of role: a host that pairs with another host gives up its own ID, and its
// viewer is told. Forwarding from the other host then shows that it really acts as a viewer.
TEST_F(RelayTest, HostThatPairsAsViewerLeavesItsRegistration) {
    Client host = register_host("100000001", "1111");
    Client viewer = pair_viewer(*host, "100000001", "1111");
    Client other = register_host("100000002", "2222");
    ASSERT_EQ(try_pair(*host, "100000002", "2222").data.value("success", false), true);
    expect_disconnected(*viewer, "Host disconnected");
    EXPECT_EQ(other->receive_packet().type, "partner_connected");
    expect_forwarded(*other, *host);
}

// A message the relay cannot interpret costs the sender its connection, but an unrelated pairing
// must work after each case.
TEST_F(RelayTest, MalformedMessagesEndOnlyTheirOwnConnection) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    struct Case {
        const char* name;
        Bytes message;
        bool as_text;
    };
    // The first four cases break the header itself; the last two have a well-formed header whose
    // "data" is not an object. The UTF-8 case needs an ordinary string literal, since a raw one
    // would keep the backslash instead of producing the byte 0xff. "hello" is long enough to be
    // read as a packet, unlike "abc" elsewhere: its first four bytes give a header length of
    // 1,751,477,356, which a five-byte message cannot hold.
    const Case cases[] = {
        {"header is not JSON", raw_header_message("{not json"), false},
        {"header is not an object", raw_header_message(R"(["ping"])"), false},
        {"header is not UTF-8", raw_header_message("{\"type\": \"\xff\"}"), false},
        {"binary_len is not a number", raw_header_message(R"({"type": "ping", "binary_len": "8"})"), false},
        {"text message", Bytes{'h', 'e', 'l', 'l', 'o'}, true},
        {"registration data is not an object", raw_header_message(R"({"type": "register_host", "data": [1]})"), false},
        {"pairing data is not an object", raw_header_message(R"({"type": "connect_partner", "data": "x"})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection for each case is needed because the relay closes the one that sent
        // the bad message.
        Client bad = connect();
        if (c.as_text) {
            bad->send_text(std::string(c.message.begin(), c.message.end()));
        } else {
            bad->send_binary(c.message);
        }
        EXPECT_TRUE(bad->closed());
        EXPECT_TRUE(logs_.mentions("[ERROR] Error in relay session: "));
        expect_forwarded(*host, *viewer);
        expect_forwarded(*viewer, *host);
    }
}

// Being paired does not exempt a sender: the header is checked before the message is passed on, so
// the host sees the viewer leave instead of the bad packet.
TEST_F(RelayTest, MalformedPacketFromAPairedViewerIsNotForwarded) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    viewer->send_binary(raw_header_message(R"({"type": "ping", "binary_len": null})"));
    EXPECT_TRUE(viewer->closed());
    expect_disconnected(*host, "Viewer disconnected");
}

TEST_F(RelayTest, MessageSizeLimit) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    // The header's length depends on the digits of binary_len, which a nearby size shares.
    const std::size_t header_size = serialize_packet(MessageType::SCREEN_FRAME, {}, Bytes(20'000'000)).size() - 20'000'000;
    const std::size_t payload_at_limit = RELAY_MAX_MESSAGE_BYTES - header_size;
    // Exactly at the limit: forwarded.
    const Bytes largest = serialize_packet(MessageType::SCREEN_FRAME, {}, Bytes(payload_at_limit, 0x5a));
    // Guards the calculation above: if the limit moved to where the payload length has another
    // number of digits, this would stop the test before it drew wrong conclusions.
    ASSERT_EQ(largest.size(), RELAY_MAX_MESSAGE_BYTES);
    host->send_binary(largest);
    const auto received = viewer->receive(20s);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->bytes == largest);

    // One byte more: the relay closes the connection with 1009 (message too big).
    host->send_binary(serialize_packet(MessageType::SCREEN_FRAME, {}, Bytes(payload_at_limit + 1, 0x5a)));
    EXPECT_TRUE(host->closed(20s));
    EXPECT_EQ(host->close_code(), 1009);
    expect_disconnected(*viewer, "Host disconnected");
}

// Failures are counted for an ID and an address together. The guesser's connection stays open
// throughout, and the same address can still reach other IDs.
TEST_F(RelayTest, WrongPasswordsLockTheIdForThatAddress) {
    Client target = register_host("111111111", "1234");
    Client bystander = register_host("222222222", "5678");
    Client guesser = connect();
    // The guesses run from 1000 to 1004, so none of them is the real passcode 1234. The fifth
    // failure still gets the ordinary answer; the lock shows from the sixth attempt.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(try_pair(*guesser, "111111111", std::to_string(1000 + i)).data.value("error", ""),
                  "Incorrect Partner Password.");
    }
    // Locked: even the right password is refused without being looked at.
    EXPECT_EQ(try_pair(*guesser, "111111111", "1234").data.dump(),
              R"({"success":false,"error":"Too many failed attempts. Try again later."})");
    EXPECT_TRUE(logs_.has("[WARNING] Too many failed attempts for Host ID '111111111' from 127.0.0.1"));
    // Other IDs and unknown IDs answer as usual.
    EXPECT_EQ(try_pair(*guesser, "333333333", "1234").data.value("error", ""),
              "Partner ID '333333333' is offline or not found.");
    // This new connection comes from the same address as the guesser, so its success shows that
    // the lock does not spread to another ID.
    Client viewer = connect();
    EXPECT_EQ(try_pair(*viewer, "222222222", "5678").data.value("success", false), true);
}

// One message of deep nesting once ended the whole relay; now it ends only its sender.
TEST_F(RelayTest, DeeplyNestedHeadersEndOnlyTheirSender) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    // The three deep headers are 60,000 to 200,000 brackets long, and a stranger sending the
    // larger ones would be closed for size before nesting mattered. Registering first lets them
    // reach the depth check. The stranger's case is only 140 brackets, but 70 levels already
    // exceed the limit of 64.
    struct Case {
        const char* name;
        std::string header;
        bool registered_sender;  // a registered host may send large messages
    };
    const Case cases[] = {
        {"data", R"({"type": "screen_frame", "data": )" + nested_arrays(100'000) + "}", true},
        {"type", R"({"type": )" + nested_arrays(100'000) + "}", true},
        {"info", R"({"type": "register_host", "data": {"host_id": "5", "passcode": "1", "info": )" +
                     nested_arrays(30'000) + "}}",
         true},
        {"data from a stranger", R"({"type": "ping", "data": )" + nested_arrays(70) + "}", false},
    };
    int next_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each registered sender gets its own ID, from 900000001 upwards, so none takes over
        // another's registration or that of the pair being watched.
        Client sender = c.registered_sender ? register_host(std::to_string(900000000 + ++next_id), "1111") : connect();
        sender->send_binary(raw_header_message(c.header));
        EXPECT_TRUE(sender->closed(10s));
        EXPECT_TRUE(logs_.mentions("[ERROR] Error in relay session: packet header nests deeper than 64 levels"));
        expect_forwarded(*host, *viewer);
        expect_forwarded(*viewer, *host);
    }
}

TEST_F(RelayTest, ControlCharactersAndLongIdsAreEscapedAndCutInLogs) {
    Client forger = connect();
    // A newline at the end of an ID is trimmed, but one in the middle stays part of it. Written
    // out raw, it would start a second log line that looks like a genuine error.
    forger->send_packet(MessageType::REGISTER_HOST, {{"host_id", "12\n[ERROR]forged"}, {"passcode", "1111"}});
    ASSERT_TRUE(succeeded(forger->receive_packet()));
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 12\\n[ERROR]forged (Perm pass: NONE)"));
    // The first and last positions of "forged" are equal when a line has it once, and also when it
    // is absent, since both searches then return npos. A line that repeated the text would fail.
    for (const std::string& line : logs_.lines()) EXPECT_EQ(line.find("forged"), line.rfind("forged")) << line;

    Client viewer = connect();
    // The ID is cut after 64 characters and marked with dots, so the terminal escape sequence
    // after the 4000 digits does not reach this log line at all.
    const std::string long_id(4000, '7');
    try_pair(*viewer, long_id + "\x1b[2J", "1111");
    EXPECT_TRUE(logs_.has("[INFO] Connection attempt for Partner ID: '" + std::string(64, '7') +
                          "...' (Total active hosts: 1)"));
}

// A connection that neither registered nor paired sends a few KiB; the registered values are
// capped, so nobody can make the relay hold, or log, megabytes.
TEST_F(RelayTest, UnpairedMessagesAndRegisteredValuesAreBounded) {
    Client stranger = connect();
    // The sender is unpaired, so the packet gets no reply. Staying open for 300 ms is the sign
    // that its size was accepted.
    stranger->send_packet(MessageType::PING, {{"timestamp", std::string(60 * 1024, 'x')}});
    EXPECT_FALSE(stranger->closed(300ms)) << "60 KiB is within the limit";
    // The value alone is 64 KiB, and the rest of the header pushes the message beyond that.
    stranger->send_packet(MessageType::PING, {{"timestamp", std::string(64 * 1024, 'x')}});
    EXPECT_TRUE(stranger->closed());
    EXPECT_EQ(stranger->close_code(), 1009);

    // The filler alone is as long as the limit, so wrapping it as {"os": "..."} takes the info
    // over it.
    const std::string info_filler(MAX_HOST_INFO_BYTES, 'i');
    struct Case {
        const char* name;
        Json data;
        bool accepted;
    };
    // The ID and the passcode are tried at their longest and at one byte more, so an off-by-one in
    // either direction shows.
    const Case cases[] = {
        {"longest ID", {{"host_id", std::string(MAX_PARTNER_ID_BYTES, '1')}, {"passcode", "1"}}, true},
        {"ID too long", {{"host_id", std::string(MAX_PARTNER_ID_BYTES + 1, '1')}, {"passcode", "1"}}, false},
        {"longest passcode", {{"host_id", "2"}, {"passcode", std::string(MAX_PASSWORD_BYTES, 'p')}}, true},
        {"passcode too long", {{"host_id", "3"}, {"passcode", std::string(MAX_PASSWORD_BYTES + 1, 'p')}}, false},
        {"permanent password too long",
         {{"host_id", "4"}, {"passcode", "1"}, {"permanent_password", std::string(MAX_PASSWORD_BYTES + 1, 'p')}}, false},
        {"info too large", {{"host_id", "5"}, {"passcode", "1"}, {"info", {{"os", info_filler}}}}, false},
        {"info of a usual size", {{"host_id", "6"}, {"passcode", "1"}, {"info", {{"os", "Windows"}}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client host = connect();
        host->send_packet(MessageType::REGISTER_HOST, c.data);
        const Packet ack = host->receive_packet();
        if (c.accepted) {
            EXPECT_TRUE(succeeded(ack)) << ack.data.dump();
        } else {
            // Every refused value gets the same general answer, including an oversized permanent
            // password or info, so the client is not told which field was at fault.
            EXPECT_EQ(ack.data.dump(), R"({"success":false,"error":"Invalid ID or Passcode"})");
        }
    }
}

TEST_F(RelayTest, TooManyUnknownIdsFromOneAddressAreRefusedForEveryId) {
    Client host = register_host("123456789", "1234");
    Client scanner = connect();
    // Each lookup uses a different ID, so the count has to belong to the address and not to an ID.
    // Up to the limit, the ordinary answer is still given.
    for (std::size_t i = 0; i < LoginThrottle::MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS; ++i) {
        EXPECT_EQ(try_pair(*scanner, std::to_string(100000000 + i), "1234").data.value("error", ""),
                  "Partner ID '" + std::to_string(100000000 + i) + "' is offline or not found.");
    }
    // From now on the answer is the same whether the ID is online or not.
    const std::string throttled = R"({"success":false,"error":"Too many failed attempts. Try again later."})";
    EXPECT_EQ(try_pair(*scanner, "999999999", "1234").data.dump(), throttled);
    // This ID is online and the passcode is right. Refusing it exactly like the unknown one keeps
    // the reply from revealing which IDs exist.
    EXPECT_EQ(try_pair(*scanner, "123456789", "1234").data.dump(), throttled);
}

// Short deadlines, so that a fault shows within a second or two.
class RelayLimitsTest : public RelayTest {
protected:
    // Starts from the base settings and overrides only what these tests time. The tick is a
    // twentieth of the one-second deadlines, so an expired one is noticed soon afterwards. The cap
    // of four also limits the tests themselves: no test here or in the derived fixture can hold
    // more than four connections at once.
    RelaySettings settings() override {
        RelaySettings settings = RelayTest::settings();
        settings.websocket.stall_timeout = 1s;
        settings.websocket.message_timeout = 1s;
        settings.websocket.close_grace = 1s;
        settings.websocket.tick_interval = 50ms;
        settings.websocket.handshake_timeout = 1s;
        settings.max_connections_per_address = 4;
        return settings;
    }

    // Runs query on the relay's io context and blocks until its result is back, so relay state is
    // not read from the test thread. Capturing by reference works because get() keeps the locals
    // alive until the handler has set the value. The query has to return a value, and calling this
    // from the only thread running io_ would wait forever.
    template <class Query>
    auto on_relay(Query query) {
        std::promise<decltype(query())> result;
        boost::asio::post(io_, [&] { result.set_value(query()); });
        return result.get_future().get();
    }

    const Bytes frame_ = serialize_packet(MessageType::SCREEN_FRAME, {{"seq", 1}}, Bytes(256 * 1024, 7));
    // More than the socket buffers between host, relay and a viewer that does not read can hold.
    static constexpr int kFrames = 300;
};

// A receiver that stops reading is closed; its sender, which was waiting for room, goes on.
TEST_F(RelayLimitsTest, StalledViewerIsClosedAndItsHostStaysRegistered) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    viewer->pause_reading();
    // Sending needs its own thread because the sends are expected to block once the buffers are
    // full, while the test still has to act on the viewer.
    auto streaming = std::async(std::launch::async, [&] {
        for (int i = 0; i < kFrames; ++i) host->send_binary(frame_);
    });
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});  // alive, only not reading
    ASSERT_EQ(streaming.wait_for(30s), std::future_status::ready) << "the host was never released";
    // get() rethrows whatever the sending thread threw, so a host connection that was closed
    // midway fails the test here.
    streaming.get();
    EXPECT_EQ(receive_until(*host, "partner_disconnected").data.dump(), R"({"reason":"Viewer disconnected"})");
    // The client has to read again before it can get past the queued data and notice the close.
    viewer->resume_reading();
    EXPECT_TRUE(viewer->closed(10s));

    // The new viewer may first get frames the relay had not yet read from the host.
    Client next = pair_viewer(*host, "123456789", "1234");
    host->send_packet(MessageType::SCREEN_CONFIG, {{"width", 1}});
    EXPECT_EQ(receive_until(*next, "screen_config").data.dump(), R"({"width":1})");
}

TEST_F(RelayLimitsTest, UnfinishedMessageIsDroppedAfterItsDeadline) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    // A raw client is needed because the message has to stay incomplete: the frame head announces
    // 1000 bytes and only 10 follow.
    testing::RawWsClient slow(relay_->port());
    Bytes start = testing::RawWsClient::frame_head(1000);
    start.resize(start.size() + 10, 'x');
    slow.send_raw(start);
    // The two checks bracket the one-second deadline: still open after 300 ms, closed well within
    // five seconds more.
    EXPECT_FALSE(slow.closed(300ms));
    EXPECT_TRUE(slow.closed(5s));
    expect_forwarded(*host, *viewer);
}

// The relay reads the upgrade request itself (to see its Origin): its size and its time are
// bounded there.
TEST_F(RelayLimitsTest, UpgradeRequestsAreBoundedInSizeAndTime) {
    const std::string oversized = "X-Filler: " + std::string(16 * 1024, 'a') + "\r\n";
    // A status of 0 stands for no HTTP answer at all. The filler header is twice the limit on its
    // own.
    EXPECT_EQ(testing::websocket_upgrade_status(relay_->port(), oversized), 0) << "headers past 8 KiB are not answered";

    const testing::OwnedDescriptor unfinished = testing::connect_loopback(relay_->port());
    // The blank line that ends an HTTP request is left out, so the relay keeps waiting for more
    // headers until the handshake deadline.
    ASSERT_TRUE(testing::send_all(unfinished.get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    EXPECT_FALSE(testing::closed_by_peer(unfinished.get(), 300ms));
    EXPECT_TRUE(testing::closed_by_peer(unfinished.get(), 5s)) << "dropped at the handshake deadline";

    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    expect_forwarded(*host, *viewer);
}

TEST_F(RelayLimitsTest, ConnectionsPerAddressAreCapped) {
    std::vector<std::unique_ptr<testing::RawWsClient>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<testing::RawWsClient>(relay_->port()));
    // Four connections fill the cap, so the fifth from the same address is turned away.
    EXPECT_TRUE(testing::websocket_refused(relay_->port()));
    held.pop_back();
    bool accepted = false;
    // The relay learns of the closed connection a little later, so the test retries for about two
    // seconds (40 times 50 ms) instead of expecting a free place at once.
    for (int attempt = 0; attempt < 40 && !accepted; ++attempt) {
        std::this_thread::sleep_for(50ms);
        accepted = !testing::websocket_refused(relay_->port());
    }
    EXPECT_TRUE(accepted) << "a freed place is given to the next connection";
}

// Deadlines long enough that nothing is closed while the test watches the queues.
class RelayBackPressureTest : public RelayLimitsTest {
protected:
    // Builds on the short-deadline settings and lengthens only two of them, so the one-second
    // close grace and the cap of four connections still apply. The small budget for partial
    // messages lets two clients exceed it with a few megabytes.
    RelaySettings settings() override {
        RelaySettings settings = RelayLimitsTest::settings();
        settings.websocket.stall_timeout = 60s;
        settings.websocket.message_timeout = 60s;
        settings.partial_message_budget = 3 * 1024 * 1024;
        return settings;
    }
};

TEST_F(RelayBackPressureTest, SlowViewerHoldsBackItsHostWithABoundedQueue) {
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    testing::PausedViewerStream stream(*host, *viewer, frame_, kFrames);
    // Gives the host time to fill every buffer on the way. Checking sooner could find it still
    // sending freely.
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(stream.sent(), kFrames) << "the host's sends never waited for the viewer";
    // The bound allows one whole frame above the limit, for a message added while the queue was
    // still below it. The limit is taken from default settings, so a fixture that overrides
    // outbox_limit would need the same value here.
    EXPECT_LE(on_relay([this] { return relay_->largest_queued_bytes(); }), WebSocketSettings{}.outbox_limit + frame_.size());

    ASSERT_TRUE(stream.resume(60s));
    EXPECT_EQ(stream.received(), kFrames) << "every frame arrives once the viewer reads again";
}

// The old host was itself waiting for room at its viewer when a new connection took its ID:
// the viewer must still learn that its host has gone.
TEST_F(RelayBackPressureTest, TakeoverOfAHostWaitingOnItsViewerTellsTheViewer) {
    Client old_host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*old_host, "123456789", "1234");
    viewer->pause_reading();
    auto streaming = std::async(std::launch::async, [&] {
        // The takeover closes this connection while it is sending, so an exception is expected.
        // Uncaught, it would be stored in the future and go unnoticed, as nothing here calls
        // get().
        try {
            for (int i = 0; i < kFrames; ++i) old_host->send_binary(frame_);
        } catch (const std::exception&) {  // the relay closes the old host midway
        }
    });
    // Lets the old host reach the point where it waits for its viewer; registering earlier would
    // test an ordinary takeover.
    std::this_thread::sleep_for(1s);
    Client new_host = register_host("123456789", "9999");
    viewer->resume_reading();
    // Frames queued before the takeover arrive first, so the viewer reads past them to find the
    // notice.
    EXPECT_EQ(receive_until(*viewer, "partner_disconnected").data.dump(), R"({"reason":"Host disconnected"})");
    ASSERT_EQ(streaming.wait_for(30s), std::future_status::ready);
    // One host remains: the old registration must not linger beside the new one, nor may its late
    // clean-up remove the new one.
    EXPECT_EQ(on_relay([this] { return relay_->hub().host_count(); }), 1u);
    Client paired = pair_viewer(*new_host, "123456789", "9999");
    expect_forwarded(*new_host, *paired);
}

// Two connections take over one ID while its old connection is slow to close: one wins, the
// other is closed like any displaced host, and only the winner holds the ID.
TEST_F(RelayBackPressureTest, SimultaneousTakeoversLeaveOneWinner) {
    Client old_host = register_host("123456789", "1234");
    // A client that does not read cannot answer the close, so the old connection lingers and both
    // takeovers are under way together.
    old_host->pause_reading();
    Client watcher = pair_viewer(*old_host, "123456789", "1234");  // its notice ends the old host's reading
    // With these two, four connections are open, which is the cap. The viewer paired at the end
    // gets a place only because the old host and the loser have closed by then.
    Client second = connect();
    Client third = connect();
    second->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "2222"}});
    third->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "3333"}});
    const bool second_won = succeeded(second->receive_packet(5s));
    const bool third_won = succeeded(third->receive_packet(1s));
    // Either client may win, as the two requests travel on separate connections. What must hold is
    // that the results differ; the rest of the test relies on it to name a winner.
    ASSERT_NE(second_won, third_won) << "exactly one registration succeeds";
    WsTestClient& winner = second_won ? *second : *third;
    EXPECT_TRUE((second_won ? *third : *second).closed(5s)) << "the loser is closed";
    EXPECT_EQ(on_relay([this] { return relay_->hub().host_count(); }), 1u);
    expect_disconnected(*watcher, "Host disconnected");
    // Only the winner's passcode may open the ID, so the viewer uses 2222 or 3333 to match.
    Client viewer = pair_viewer(winner, "123456789", second_won ? "2222" : "3333");
    expect_forwarded(winner, *viewer);
}

TEST_F(RelayBackPressureTest, UnfinishedMessagesShareOneMemoryBudget) {
    testing::RawWsClient first(relay_->port());
    testing::RawWsClient second(relay_->port());
    // Registers through a raw client by placing a complete packet behind a frame head of its exact
    // size. Without a registration the large message below would be refused for its size, before
    // the shared budget mattered.
    const auto register_raw = [](testing::RawWsClient& client, const std::string& id) {
        const Bytes packet = serialize_packet(MessageType::REGISTER_HOST, {{"host_id", id}, {"passcode", "1"}});
        Bytes message = testing::RawWsClient::frame_head(packet.size());
        message.insert(message.end(), packet.begin(), packet.end());
        client.send_raw(message);
    };
    register_raw(first, "100000001");
    register_raw(second, "100000002");
    // Each starts a 10 MiB message and sends 2 MiB of it: together more than the 3 MiB budget.
    Bytes start = testing::RawWsClient::frame_head(10 * 1024 * 1024);
    start.resize(start.size() + 2 * 1024 * 1024, 'x');
    first.send_raw(start);
    // The pause does two jobs: it shows that 2 MiB fits the budget, and it lets the relay count
    // those bytes before the second client starts. The second then brings the total to 4 MiB, over
    // the 3 MiB allowed, and is the one closed. The 60-second message deadline keeps time from
    // being the cause.
    EXPECT_FALSE(first.closed(500ms));
    second.send_raw(start);
    EXPECT_TRUE(second.closed(5s)) << "the connection that went over the budget is closed";
    EXPECT_FALSE(first.closed(300ms)) << "the one within it is not";
}


TEST(RelayStandalone, ServesUntilAskedToStop) {
    // The program logs the bound port; port 0 asks for a free one.
    testing::ChildProcess relay(QUILLFEN_RELAY_BINARY, {"--host", "127.0.0.1", "--port", "0"});
    const std::optional<std::string> line = relay.read_line(10s);
    ASSERT_TRUE(line) << "the relay said nothing";
    const std::string& first = *line;
    const auto at = first.find("[INFO] Relay Server running at ws://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << first;
    // The port follows the last colon of the line; the earlier ones belong to "ws:" or to whatever
    // precedes it. stoi stops at the first character that is not a digit.
    const auto port = static_cast<std::uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));

    {
        Client host = WsTestClient::connect(port);
        host->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "1234"}});
        EXPECT_EQ(host->receive_packet().data.value("success", false), true);
        Client viewer = WsTestClient::connect(port);
        viewer->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", "123456789"}, {"partner_passcode", "1234"}});
        EXPECT_EQ(viewer->receive_packet().data.value("success", false), true);
        EXPECT_EQ(host->receive_packet().type, "partner_connected");

        // The signal is sent while a pair is still connected, so stopping has to close live
        // connections and not merely stop accepting new ones.
        relay.send_signal(SIGTERM);
        EXPECT_TRUE(host->closed(10s));
        EXPECT_TRUE(viewer->closed(10s));
    }
    const std::optional<int> status = relay.wait(10s);
    ASSERT_TRUE(status) << "the relay is still running";
    // WIFEXITED tells a normal exit from death by a signal. A program that did not handle SIGTERM
    // would also end promptly, but it would fail this check.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Options out of bounds stop the program with a usage error before it binds anything.
TEST(RelayStandalone, RefusesThreadCountsOutOfBounds) {
    // Covers zero, a value past the upper bound, text and a negative number. The message has to
    // quote the value as it was typed, so -1 must not show up as a large unsigned number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "invalid thread count '0'"},
        {"257", "invalid thread count '257'"},
        {"many", "invalid thread count 'many'"},
        {"-1", "invalid thread count '-1'"},
    };
    for (const auto& [value, message] : cases) {
        SCOPED_TRACE(value);
        testing::expect_usage_error(QUILLFEN_RELAY_BINARY, {"--threads", value}, message);
    }
}

// The same relay serving wss:// with a certificate the test makes and the client trusts.
class RelayTlsTest : public RelayTest {
protected:
    std::shared_ptr<boost::asio::ssl::context> tls_context() override {
        certificate_ = testing::make_self_signed_certificate("127.0.0.1");
        testing::write_file(dir_.path() / "cert.pem", certificate_.certificate);
        testing::write_file(dir_.path() / "key.pem", certificate_.private_key);
        return make_server_tls_context({dir_.path() / "cert.pem", dir_.path() / "key.pem"});
    }
    // A self-signed certificate has no issuer to check, so the client is given the certificate
    // itself to trust. The inherited helpers connect through this override and so use TLS without
    // changes.
    Client connect() override { return WsTestClient::connect_tls(relay_->port(), certificate_.certificate); }

    // tls_context() uses both members, so it can run only once the fixture is constructed; a call
    // from a base constructor would not reach the override.
    testing::TempDir dir_;
    testing::PemCertificate certificate_;
};

// The log has to name the wss scheme. The 1 MiB payload is larger than a single TLS record can
// carry, so it must be put together from many.
TEST_F(RelayTlsTest, PairsAndForwardsOverTls) {
    EXPECT_TRUE(logs_.has("[INFO] Relay Server running at wss://127.0.0.1:" + std::to_string(relay_->port())));
    Client host = register_host("123456789", "1234");
    Client viewer = pair_viewer(*host, "123456789", "1234");
    expect_forwarded(*host, *viewer, random_bytes(1024 * 1024));
    expect_forwarded(*viewer, *host);
}

TEST_F(RelayTlsTest, ClientRejectsAnUntrustedCertificate) {
    // This certificate names the same address but has a different key. The name matches, so it is
    // trust alone that must make the client refuse.
    const auto stranger = testing::make_self_signed_certificate("127.0.0.1");
    EXPECT_ANY_THROW(WsTestClient::connect_tls(relay_->port(), stranger.certificate));
}

}  // namespace
}  // namespace quillfen
