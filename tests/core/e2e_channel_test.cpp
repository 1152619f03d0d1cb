// The keys derived from an ISK, the confirmation tags, and the sealing of one direction against
// replayed, reordered, cut, altered and oversized packets.
#include "core/e2e/channel_keys.hpp"
#include "core/e2e/packet_sealer.hpp"
#include "support/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace quillfen::e2e {
namespace {

using test::from_hex;

// Makes an owning copy, so that keys handed out as views can be compared with == and kept in a
// set.
Bytes bytes_of(ByteView view) { return Bytes(view.begin(), view.end()); }

// The 42 bytes asked for are more than one SHA-256 output of 32, so the expand step has to run
// twice and its second block has to be cut to 10 bytes.
TEST(E2eChannelKeys, HkdfMatchesRfc5869) {
    const Bytes ikm(22, 0x0b);
    const Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    // The info argument is text, so the raw bytes are put into a std::string by iterator pair,
    // which would keep a zero byte as well.
    EXPECT_EQ(bytes_of(hkdf_sha256(ikm, from_hex("000102030405060708090a0b0c"),
                                   std::string(info.begin(), info.end()), 42)
                           .view()),
              from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // No salt and no info, as in the RFC's third case.
    EXPECT_EQ(bytes_of(hkdf_sha256(ikm, {}, "", 42).view()),
              from_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(E2eChannelKeys, EachPurposeHasItsOwnKeyAndTheSafetyCodeIsSixDigits) {
    const Bytes isk(64, 0x42);
    const ChannelKeys keys = derive_channel_keys(isk);
    // A set merges equal entries, so a size of four proves that no two of the keys coincide.
    const std::set<Bytes> distinct{bytes_of(keys.host_to_viewer.view()), bytes_of(keys.viewer_to_host.view()),
                                   bytes_of(keys.host_confirm.view()), bytes_of(keys.viewer_confirm.view())};
    EXPECT_EQ(distinct.size(), 4u);
    for (const Bytes& key : distinct) EXPECT_EQ(key.size(), CHANNEL_KEY_BYTES);
    // Deriving again from the same ISK must give the same key, or the two ends of a channel could
    // not arrive at it separately.
    EXPECT_EQ(bytes_of(derive_channel_keys(isk).host_to_viewer.view()), bytes_of(keys.host_to_viewer.view()));

    // Over many ISKs the code keeps its six digits, leading zeros included, and varies.
    std::set<std::string> codes;
    // The ISKs are fixed, so the outcome is the same on each run. Among 200 codes out of a
    // million, about 0.02 colliding pairs are expected (200 * 199 / 2 / 1000000), which leaves the
    // bound of 190 far from chance.
    for (int i = 0; i < 200; ++i) {
        const std::string code = derive_channel_keys(Bytes(64, static_cast<std::uint8_t>(i))).safety_code;
        ASSERT_EQ(code.size(), SAFETY_CODE_DIGITS);
        ASSERT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) << code;
        codes.insert(code);
    }
    EXPECT_GT(codes.size(), 190u);
}

TEST(E2eChannelKeys, ConfirmationTagHoldsOnlyForItsKeyAndTranscript) {
    const Bytes key(32, 1);
    const Bytes transcript = from_hex("0102030405");
    const Bytes tag = confirmation_tag(key, transcript);
    EXPECT_TRUE(confirmation_tag_valid(key, transcript, tag));

    Bytes altered = tag;
    // Flips one bit of byte 31, so the tag must have at least 32 bytes here, and a comparison that
    // covered just the leading bytes would miss the change.
    altered[31] ^= 0x80;
    // Each case changes one of the three inputs and keeps the other two genuine. The short tag is
    // a correct prefix of the real one, so the length has to count as well as the bytes.
    const struct {
        const char* name;
        Bytes key, transcript, tag;
    } refused[] = {
        {"an altered tag", key, transcript, altered},
        {"another key", Bytes(32, 2), transcript, tag},
        {"another transcript", key, from_hex("0102030406"), tag},
        {"a short tag", key, transcript, Bytes(tag.begin(), tag.end() - 1)},
        {"no tag", key, transcript, {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(confirmation_tag_valid(c.key, c.transcript, c.tag));
    }
}

TEST(E2ePacketSealer, FirstPacketIsAes256GcmWithAZeroNonce) {
    // The GCM specification's test cases 13 and 14: an all-zero key and IV.
    PacketSealer sealer(Bytes(32, 0));
    // An empty plaintext has no ciphertext, so the packet is the 16-byte tag alone.
    EXPECT_EQ(sealer.seal({}), from_hex("530f8afbc74536b9a963b4f1c4cb738b"));
    // A second sealer is needed because the first has already used its zero nonce; its next packet
    // would not match the vector.
    PacketSealer second(Bytes(32, 0));
    EXPECT_EQ(second.seal(Bytes(16, 0)), from_hex("cea7403d4d606b6e074ec5d3baf39d18 d0d1c8a799996bf0265b98b5d48ab919"));
}

// Both ends start from the same key and at their first packet, and a new fixture per test keeps
// one test's packet count out of the next. Members are initialised in order of declaration, so
// key_ has to stay above the two that are built from it.
class E2ePacketStream : public ::testing::Test {
protected:
    const Bytes key_ = Bytes(32, 7);
    PacketSealer sealer_{key_};
    PacketOpener opener_{key_};
};

TEST_F(E2ePacketStream, PacketsOpenInOrderWhateverTheirSize) {
    Bytes large(256 * 1024);
    // The product is cut to its low byte, which gives a varied pattern instead of one repeated
    // value.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31);
    const Bytes plaintexts[] = {{}, {1, 2, 3}, large, {1, 2, 3}};
    std::vector<Bytes> sealed;
    for (const Bytes& plaintext : plaintexts) {
        sealed.push_back(sealer_.seal(plaintext));
        // A packet is no longer than the plaintext and its tag, so it carries no packet number.
        // The opener has to count for itself, which is why order matters.
        EXPECT_EQ(sealed.back().size(), plaintext.size() + SEAL_TAG_BYTES);
    }
    // The same plaintext again is another packet: the nonce moved on.
    EXPECT_NE(sealed[1], sealed[3]);
    // Opening starts after the last packet was sealed, so the two ends keep separate counts and
    // need not take turns.
    for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(opener_.open(sealed[i]), plaintexts[i]) << i;
    EXPECT_FALSE(opener_.failed());
}

TEST_F(E2ePacketStream, AnyTamperingFailsAndTheFailureIsFinal) {
    const Bytes first = sealer_.seal(Bytes(40, 1));
    const Bytes second = sealer_.seal(Bytes(40, 2));
    const Bytes third = sealer_.seal(Bytes(40, 3));
    // Takes the packet by value, so the flipped bit lands in a copy and the genuine packet stays
    // usable for the other cases.
    const auto with = [](Bytes bytes, std::size_t at) {
        bytes[at] ^= 1;
        return bytes;
    };
    // The genuine packets are numbered by the order of sealing above. With first opened, the
    // opener expects second, so first again is a replay and third comes too early.
    const struct {
        const char* name;
        std::vector<Bytes> opened_first;  // these open
        Bytes hostile;                    // then this fails
    } cases[] = {
        {"a replay", {first}, first},
        {"a packet skipped", {}, second},
        {"the next two swapped", {first}, third},
        {"a cut tag", {}, Bytes(first.begin(), first.end() - 1)},
        {"a cut ciphertext", {}, Bytes(first.begin() + 1, first.end())},
        {"an altered ciphertext", {}, with(first, 0)},
        {"an altered tag", {}, with(first, first.size() - 1)},
        {"shorter than a tag", {}, Bytes(SEAL_TAG_BYTES - 1, 0)},
        {"empty", {}, {}},
        {"another key's packet", {}, PacketSealer(Bytes(32, 8)).seal(Bytes(40, 1))},
        {"larger than any packet", {}, Bytes(MAX_SEALED_PLAINTEXT_BYTES + SEAL_TAG_BYTES + 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure is final, so each case needs an opener of its own.
        PacketOpener opener(key_);
        for (const Bytes& packet : c.opened_first) ASSERT_TRUE(opener.open(packet));
        EXPECT_FALSE(opener.open(c.hostile));
        EXPECT_TRUE(opener.failed());
        // The genuine packet that would have come next is refused too.
        EXPECT_FALSE(opener.open(c.opened_first.empty() ? first : second));
    }
}

TEST_F(E2ePacketStream, RefusesOversizedPlaintextAndWrongKeys) {
    // One byte over the limit is refused by an exception, before anything is sealed.
    EXPECT_THROW(sealer_.seal(Bytes(MAX_SEALED_PLAINTEXT_BYTES + 1, 0)), std::length_error);
    // The refused plaintext used no number: the next packet still opens as the first.
    EXPECT_EQ(opener_.open(sealer_.seal(Bytes{9})), Bytes{9});
    // Keys of 16 and 33 bytes are both refused: a valid AES-128 length is no exception, and a long
    // key is not cut to 32.
    EXPECT_THROW(PacketSealer(Bytes(16, 0)), std::invalid_argument);
    EXPECT_THROW(PacketOpener(Bytes(33, 0)), std::invalid_argument);
}

TEST_F(E2ePacketStream, SealingPartsIntoABufferEqualsSealingTheirConcatenation) {
    Bytes whole(1000);
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The reference and sealer_ share a key and each seal once per turn, so their nonces stay
    // level and the packets can be compared byte for byte. An extra seal on one side would break
    // every later comparison.
    PacketSealer reference(key_);
    // Splits inside and at the edges of AES blocks, with empty parts among them.
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                    std::size_t{999}, std::size_t{1000}}) {
        SCOPED_TRACE(split);
        const ByteView view(whole);
        // At split 0 the first part is empty and at 1000 the last one is; the middle part is empty
        // throughout and must add nothing.
        const ByteView parts[] = {view.first(split), {}, view.subspan(split)};
        Bytes out(whole.size() + SEAL_TAG_BYTES);
        sealer_.seal_into(parts, out);
        EXPECT_EQ(out, reference.seal(whole));
        EXPECT_EQ(opener_.open(out), whole);
    }
    // The buffer has to fit the packet exactly, and this one is a byte short.
    Bytes wrong(whole.size() + SEAL_TAG_BYTES - 1);
    const ByteView one[] = {ByteView(whole)};
    EXPECT_THROW(sealer_.seal_into(one, wrong), std::invalid_argument);
    // The refused call used no number.
    Bytes out(whole.size() + SEAL_TAG_BYTES);
    // sealer_ and opener_ are level after the loop, so this packet opens just because the refused
    // call left the count alone.
    sealer_.seal_into(one, out);
    EXPECT_EQ(opener_.open(out), whole);
}

}  // namespace
}  // namespace quillfen::e2e
