/*
 * Pins the wire format of packets: a four-byte big-endian header length, a JSON header, then an
 * optional binary payload. The writer is checked byte for byte against messages built by frame(),
 * and the same helper feeds the readers with odd, malformed and oversized headers. Some bad input
 * yields an empty packet and some raises PacketError, and the tests fix which is which. The full
 * reader and the lighter outline reader get the same messages, so that they cannot drift apart.
 * The last test covers text messages, which are judged by their length in characters.
 */
#include "core/protocol/packet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A message with the given header text and trailing bytes, with a correct length prefix.
Bytes frame(std::string_view header, std::string_view tail = "") {
    // The prefix counts the header only, not the tail. A header of 80 bytes gives 00 00 00 50.
    const auto n = static_cast<std::uint32_t>(header.size());
    Bytes out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(MessageType, HasAllMembersComparingEqualToWireStrings) {
    // Adding or removing a type has to change this number too.
    EXPECT_EQ(kMessageTypeCount, 42u);
    EXPECT_TRUE(MessageType::REGISTER_HOST == "register_host");
    EXPECT_TRUE(MessageType::TOGGLE_PRIVACY_SCREEN == "toggle_privacy_screen");
    EXPECT_TRUE(MessageType::METRICS == "metrics");
    EXPECT_TRUE(MessageType::SWITCH_MONITOR == "switch_monitor");
    EXPECT_TRUE(MessageType::REGISTER_CHALLENGE == "register_challenge");
    EXPECT_TRUE(MessageType::PRIVACY_SCREEN_STATE == "privacy_screen_state");
    EXPECT_TRUE(MessageType::SCREEN_UPDATE == "screen_update");
    EXPECT_TRUE(MessageType::SCREEN_ACK == "screen_ack");
    EXPECT_TRUE(MessageType::SECURE_CONNECT == "secure_connect");
    EXPECT_TRUE(MessageType::SECURE_HANDSHAKE == "secure_handshake");
    EXPECT_TRUE(MessageType::SECURE_VERDICT == "secure_verdict");
    EXPECT_TRUE(MessageType::SEALED == "sealed");
    EXPECT_FALSE(MessageType::PING == "pong");
    // Walks the enum by value, which relies on the members being numbered from 0 without gaps.
    // Each wire string must lead back to its own member, so two types sharing a string would fail.
    for (std::size_t i = 0; i < kMessageTypeCount; ++i) {
        const auto type = static_cast<MessageType>(i);
        EXPECT_EQ(message_type_from_wire(wire_string(type)), type);
    }
    // Wire names are case-sensitive, and an unknown one gives no type instead of an error.
    EXPECT_EQ(message_type_from_wire("PING"), std::nullopt);
}

TEST(SerializePacket, PingHasTheExactByteLayout) {
    const Bytes bytes = serialize_packet(MessageType::PING, Json{{"timestamp", 1}});
    // Member order and the space after each colon and comma are part of the expected bytes, so a
    // compact JSON writer would fail here.
    const std::string header = R"({"type": "ping", "data": {"timestamp": 1}, "has_binary": false, "binary_len": 0})";
    // Guards the literal itself: the prefix checked below, 0x50, is this 80.
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(bytes, frame(header));
    EXPECT_EQ((Bytes{bytes.begin(), bytes.begin() + 4}), (Bytes{0x00, 0x00, 0x00, 0x50}));
}

TEST(SerializePacket, EmptyPayloadIsWrittenAsNoPayloadAndDataDefaultsToEmptyObject) {
    const Bytes empty_payload;
    EXPECT_EQ(serialize_packet("screen_frame", Json::object(), empty_payload),
              frame(R"({"type": "screen_frame", "data": {}, "has_binary": false, "binary_len": 0})"));
    // Leaving the data out and passing a JSON null must produce the same bytes.
    EXPECT_EQ(serialize_packet("custom_type"), serialize_packet("custom_type", Json(nullptr)));
}

TEST(SerializePacket, PayloadFollowsHeader) {
    const Bytes payload = {0xff, 0xd8, 0x00, 0x01};
    const Bytes bytes = serialize_packet(MessageType::FILE_CHUNK, Json{{"chunk_idx", 0}}, payload);
    // The explicit length of 4 is needed because the payload contains a zero byte, at which a
    // plain C string would end.
    EXPECT_EQ(bytes, frame(R"({"type": "file_chunk", "data": {"chunk_idx": 0}, "has_binary": true, "binary_len": 4})",
                           std::string_view("\xff\xd8\x00\x01", 4)));
    const Packet packet = deserialize_packet(bytes);
    EXPECT_EQ(packet.payload, payload);
}

TEST(SerializePacket, NonAsciiIsEscapedAndReadsBackUnchanged) {
    const Json chat = {{"sender", "Zo\u00eb"}, {"text", "H\u00e9llo \u2603 \xF0\x9F\x98\x80"}, {"timestamp", 1.5}};
    const Bytes bytes = serialize_packet(MessageType::CHAT_MESSAGE, chat);
    // Starts after the length prefix, whose bytes are binary and may be 0x80 or more.
    for (std::size_t i = 4; i < bytes.size(); ++i) ASSERT_LT(bytes[i], 0x80) << "non-ASCII at " << i;
    const std::string text(bytes.begin() + 4, bytes.end());
    // In a raw string the escape is six plain characters, which is what must stand in the header.
    EXPECT_NE(text.find(R"("Zo\u00eb")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(\u2603 \ud83d\ude00)"), std::string::npos) << text;

    const Packet packet = deserialize_packet(bytes);
    EXPECT_EQ(packet.type, "chat_message");
    EXPECT_EQ(packet.data, chat);
    EXPECT_EQ(packet.data.begin().key(), "sender");  // member order survives
}

// One message and the packet it must read as. An empty type stands for "no packet".
struct ReaderCase {
    std::string name;
    Bytes message;
    std::string type;
    Json data;
    Bytes payload;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class DeserializePacket : public ::testing::TestWithParam<ReaderCase> {};

// Covers input that is incomplete or odd yet must not throw. A payload shorter than announced is
// dropped whole: binary_len 10 with three bytes present gives none. With binary_len 2 and four
// bytes present, the first two are taken.
TEST_P(DeserializePacket, ReadsWithoutRaising) {
    const auto& c = GetParam();
    const Packet packet = deserialize_packet(c.message);
    EXPECT_EQ(packet.type, c.type);
    EXPECT_EQ(packet.data, c.data);
    EXPECT_EQ(packet.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DeserializePacket,
    ::testing::Values(
        ReaderCase{"empty_message", {}, "", Json::object(), {}},
        ReaderCase{"three_bytes", {0, 0, 0}, "", Json::object(), {}},
        ReaderCase{"shorter_than_header", Bytes{0, 0, 0, 20, '{', '}'}, "", Json::object(), {}},
        ReaderCase{"missing_type_is_no_packet", frame(R"({"data": {"a": 1}})"), "", Json::object(), {}},
        ReaderCase{"off_types_are_no_packet", frame(R"({"type": 0, "data": {}})"), "", Json::object(), {}},
        ReaderCase{"null_type", frame(R"({"type": null})"), "", Json::object(), {}},
        ReaderCase{"empty_type", frame(R"({"type": ""})"), "", Json::object(), {}},
        ReaderCase{"missing_data_and_len", frame(R"({"type": "ping"})"), "ping", Json::object(), {}},
        ReaderCase{"data_of_any_kind_passes", frame(R"({"type": "x", "data": [1, 2]})"), "x", Json::array({1, 2}), {}},
        ReaderCase{"announced_more_than_present", frame(R"({"type": "file_chunk", "binary_len": 10})", "abc"),
                   "file_chunk", Json::object(), {}},
        ReaderCase{"bytes_beyond_payload_ignored", frame(R"({"type": "x", "binary_len": 2})", "abcd"), "x",
                   Json::object(), to_bytes("ab")},
        ReaderCase{"has_binary_is_not_read", frame(R"({"type": "x", "has_binary": false, "binary_len": 1})", "z"),
                   "x", Json::object(), to_bytes("z")},
        ReaderCase{"negative_len_means_none", frame(R"({"type": "x", "binary_len": -3})", "abc"), "x",
                   Json::object(), {}},
        ReaderCase{"compact_json_accepted", frame(R"({"type":"pong","data":{"client_ts":null}})"), "pong",
                   Json{{"client_ts", nullptr}}, {}}),
    [](const auto& test_info) { return test_info.param.name; });

// Here the header is complete by its prefix but its content is unusable, which raises, unlike a
// message cut short. An empty header counts as malformed too, since no text is not JSON.
TEST(DeserializePacket, RaisesOnMalformedHeaders) {
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"not json", frame("{nope")},
        {"not an object", frame("[1, 2]")},
        {"a bare string", frame(R"("ping")")},
        {"invalid utf-8", frame("{\"type\": \"p\xff\"}")},
        {"binary_len not a number", frame(R"({"type": "x", "binary_len": "4"})", "abcd")},
        {"empty header", frame("")},
        {"number out of range", frame(R"({"type": "x", "binary_len": 1E999})")},
    };
    // Both readers have to reject each case, or a message could pass one and fail in the other.
    for (const auto& [name, message] : cases) {
        EXPECT_THROW(deserialize_packet(message), PacketError) << name;
        EXPECT_THROW(outline_packet(message), PacketError) << name;
    }
}

// A depth of 3 with square brackets gives [[[]]].
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
    return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// A depth of 2 gives {"a": {"a": 1}}.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a": )";
    return text + "1" + std::string(depth, '}');
}

// A deep nesting once overflowed the stack of whoever copied or wrote the parsed value.
TEST(DeserializePacket, RefusesNestingBeyondTheLimit) {
    const std::size_t too_deep = 100'000;
    // The last case sits right at the border: MAX_HEADER_DEPTH arrays inside the header object
    // make one level more than allowed. The unclosed arrays are not valid JSON at all, and must
    // end in the same error.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"arrays in data", frame(R"({"type": "ping", "data": )" + nested(too_deep, '[', ']') + "}")},
        {"objects in data", frame(R"({"type": "ping", "data": )" + nested_objects(too_deep) + "}")},
        {"arrays in type", frame(R"({"type": )" + nested(too_deep, '[', ']') + "}")},
        {"unclosed arrays", frame(R"({"type": "ping", "data": )" + std::string(too_deep, '['))},
        {"one level too deep", frame(R"({"type": "ping", "data": )" + nested(MAX_HEADER_DEPTH, '[', ']') + "}")},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_THROW(deserialize_packet(message), PacketError) << name;
        EXPECT_THROW(outline_packet(message), PacketError) << name;
    }
    // The deepest nesting allowed still reads: the header object is the first level.
    const Packet deepest =
        deserialize_packet(frame(R"({"type": "ping", "data": )" + nested(MAX_HEADER_DEPTH - 1, '[', ']') + "}"));
    EXPECT_EQ(deepest.type, "ping");
}

TEST(DeserializePacket, RefusesHeadersWithTooManyValues) {
    std::string many = "[0";
    // Together with the leading 0 this makes MAX_HEADER_VALUES + 1 numbers. The nesting is only
    // two levels, so the depth limit plays no part.
    for (std::size_t i = 0; i < MAX_HEADER_VALUES; ++i) many += ",0";
    many += "]";
    EXPECT_THROW(deserialize_packet(frame(R"({"type": "ping", "data": )" + many + "}")), PacketError);
}

// The outline is what the relay reads of every forwarded packet: it must agree with the full
// reader on the type, the payload bounds and what is malformed.
TEST(OutlinePacket, AgreesWithTheFullReader) {
    // Chosen where two parsers could easily differ: a "type" nested inside data, a type that is no
    // string, repeated members, and lengths that are fractional, negative or larger than what
    // follows.
    const std::vector<Bytes> messages = {
        frame(R"({"type": "screen_frame", "data": {"seq": 1}, "has_binary": true, "binary_len": 3})", "abc"),
        frame(R"({"type": "register_host", "data": {"host_id": "1"}})"),
        frame(R"({"type": "no_such_type", "binary_len": 2})", "abcd"),
        frame(R"({"data": {"type": "ping"}})"),
        frame(R"({"type": "", "binary_len": 1})", "a"),
        frame(R"({"type": 7})"),
        frame(R"({"type": false})"),
        frame(R"({"type": {}})"),
        frame(R"({"type": [1]})"),
        frame(R"({"type": "ping", "type": "pong"})"),
        frame(R"({"type": "x", "binary_len": "1", "binary_len": 1})", "a"),
        frame(R"({"type": "x", "binary_len": 2.5})", "abc"),
        frame(R"({"type": "x", "binary_len": -1})", "abc"),
        frame(R"({"type": "x", "binary_len": 99})", "abc"),
        Bytes{0, 0, 0, 9, '{', '}'},
    };
    for (const Bytes& message : messages) {
        const std::string text(message.begin(), message.end());
        SCOPED_TRACE(text);
        const auto header = parse_packet_header(message);
        const auto outline = outline_packet(message);
        // Has to stop the test on a mismatch, because the lines below dereference both results.
        ASSERT_EQ(header.has_value(), outline.has_value());
        // Neither reader found a complete header, as with a prefix of 9 followed by two bytes, so
        // there is nothing further to compare.
        if (!header) continue;
        // The full reader shows an unusable type as an empty string, the outline as a flag.
        EXPECT_EQ(!header->type.empty(), outline->is_packet);
        EXPECT_EQ(header->kind, outline->kind);
        // Offset and size together bound the payload, so both readers must cut the same bytes out
        // of the message.
        EXPECT_EQ(header->payload_offset, outline->payload_offset);
        EXPECT_EQ(header->payload_size, outline->payload_size);
    }
}

TEST(ParsePacketHeader, KnownTypesCarryTheirKind) {
    EXPECT_EQ(parse_packet_header(frame(R"({"type": "mouse_move"})"))->kind, MessageType::MOUSE_MOVE);
    // The kind needs an exact match, yet the unknown name is still kept as text.
    EXPECT_EQ(parse_packet_header(frame(R"({"type": "Mouse_Move"})"))->kind, std::nullopt);
    EXPECT_EQ(parse_packet_header(frame(R"({"type": "Mouse_Move"})"))->type, "Mouse_Move");
}

// Characters, not bytes, decide: four bytes of two accented letters are still too short.
TEST(TextMessage, IsMalformedOnceItCouldHoldAPacket) {
    // The border is four characters, as many as the length prefix has bytes. Three accented
    // letters take six bytes in UTF-8 and still pass, while two of them followed by "ab" make four
    // characters and are malformed.
    const struct {
        const char* text;
        bool malformed;
    } cases[] = {
        {"", false}, {"hi!", false}, {"\u00e9\u00e9", false}, {"\u00e9\u00e9\u00e9", false},
        {"ping", true}, {"\u00e9\u00e9ab", true}, {"{\"type\": \"ping\"}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_message_is_malformed(to_bytes(c.text)), c.malformed);
    }
}

}  // namespace
}  // namespace quillfen
