// CPace on ristretto255 with SHA-512 against the CFRG draft's test vectors (appendix B.3), and
// the shares on which a run must abort.
#include "core/e2e/cpace.hpp"
#include "support/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen::e2e {
namespace {

using test::from_hex;

// This overload turns text into bytes without a terminating zero, which would otherwise change the
// hashes.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes bytes_of(ByteView view) { return Bytes(view.begin(), view.end()); }

// The draft's inputs: PRS "Password", CI lv_cat("A_initiator", "B_responder"), its sid and scalars.
const Bytes kPrs = bytes_of("Password");
// Each 0b is the length prefix 11 of the name that follows, which makes 24 bytes in all.
const Bytes kCi = from_hex("0b415f696e69746961746f720b425f726573706f6e646572");
const Bytes kSid = from_hex("7e4b4791d6a8ef019b936c79fb7f2c57");
const Bytes kYa = from_hex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
const Bytes kYb = from_hex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
const Bytes kShareA = from_hex("d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
const Bytes kShareB = from_hex("3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
const Bytes kAda = bytes_of("ADa");
const Bytes kAdb = bytes_of("ADb");

TEST(E2eCpace, DraftVectorsForRistretto255AndSha512) {
    // The first hash block is filled exactly: 1 + 17 bytes of DSI, 1 + 8 of password, then the
    // prefix 0x64 and 100 zero bytes give 128. CI adds 1 + 24 and sid 1 + 16, for 170 bytes.
    EXPECT_EQ(bytes_of(cpace_generator_string(kPrs, kCi, kSid).view()),
              from_hex("11435061636552697374726574746f3235350850617373776f726464"
                       "00000000000000000000000000000000000000000000000000000000"
                       "00000000000000000000000000000000000000000000000000000000"
                       "00000000000000000000000000000000000000000000000000000000"
                       "00000000000000000000000000000000180b415f696e69746961746f"
                       "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
                       "2c57"));
    EXPECT_EQ(bytes_of(cpace_generator(kPrs, kCi, kSid).view()),
              from_hex("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56"));

    // Fixed scalars replace random ones, so the shares and keys can be compared with published
    // values.
    const CpaceParty initiator(kPrs, kCi, kSid, kYa);
    const CpaceParty responder(kPrs, kCi, kSid, kYb);
    EXPECT_EQ(initiator.share(), kShareA);
    EXPECT_EQ(responder.share(), kShareB);

    const Bytes k = from_hex("80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    // Either side multiplies the other's share by its own scalar and reaches the same point, since
    // ya * (yb * G) equals yb * (ya * G).
    EXPECT_EQ(bytes_of(cpace_scalar_mult_vfy(kYa, kShareB).value().view()), k);
    EXPECT_EQ(bytes_of(cpace_scalar_mult_vfy(kYb, kShareA).value().view()), k);

    const Bytes isk_ir = from_hex(
        "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
        "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447");
    // The argument order follows the flow of messages: the initiator passes its own ADa before the
    // peer's share and ADb, the responder the received share and ADa before its own ADb. Both
    // calls have to hash the same transcript to agree.
    EXPECT_EQ(bytes_of(initiator.initiator_isk(kAda, kShareB, kAdb).value().view()), isk_ir);
    EXPECT_EQ(bytes_of(responder.responder_isk(kShareA, kAda, kAdb).value().view()), isk_ir);

    // Any other view of the transcript is another key.
    EXPECT_NE(bytes_of(responder.responder_isk(kShareA, kAdb, kAdb).value().view()), isk_ir);
}

TEST(E2eCpace, ScalarMultVfyRefusesWhatTheDraftRefuses) {
    const Bytes s = from_hex("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    // A valid point goes first, so the refusals below cannot be put down to the scalar s.
    EXPECT_EQ(bytes_of(cpace_scalar_mult_vfy(s, from_hex("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"))
                           .value()
                           .view()),
              from_hex("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e"));

    // The invalid encoding differs from the valid point above in its first byte alone, 2b for 2c.
    // The identity has to be refused because it gives the same result for any scalar, so the
    // shared point would be known to everyone.
    const struct {
        const char* name;
        Bytes point;
    } refused[] = {
        {"the draft's invalid encoding", from_hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c")},
        {"the identity", Bytes(CPACE_POINT_BYTES, 0)},
        {"a field element past p", Bytes(CPACE_POINT_BYTES, 0xff)},
        {"a negative (odd) encoding", from_hex("0100000000000000000000000000000000000000000000000000000000000000")},
        {"a short point", Bytes(kShareB.begin(), kShareB.end() - 1)},
        {"a long point", [] { Bytes longer = kShareB; longer.push_back(0); return longer; }()},
        {"nothing", {}},
    };
    // One party plays both roles, since a bad share has to stop either of them.
    const CpaceParty party(kPrs, kCi, kSid, kYa);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A refusal is an empty optional and not an exception, so callers must test the result
        // before using it.
        EXPECT_FALSE(cpace_scalar_mult_vfy(s, c.point));
        EXPECT_FALSE(party.initiator_isk(kAda, c.point, kAdb));
        EXPECT_FALSE(party.responder_isk(c.point, kAda, kAdb));
    }
    EXPECT_FALSE(cpace_scalar_mult_vfy(Bytes(31, 1), kShareB)) << "a short scalar";
}

TEST(E2eCpace, PaddingMakesTheFirstHashBlockIndependentOfShortPasswords) {
    // Lengths with the draft's CI and sid: 170 bytes while the length-prefixed DSI and PRS and a
    // padding byte fit one SHA-512 block, then growing with the password; 200 takes two length bytes.
    const struct {
        // At 108 bytes, 18 + 1 + 108 + 1 is exactly 128 and no zero bytes are left to add. At 109
        // the sum is 129, and with 42 bytes of CI and sid the string has 171. At 200 it is 18 + 2
        // + 200 + 1 + 42 = 263.
        std::size_t password_bytes, string_bytes;
    } cases[] = {{0, 170}, {8, 170}, {108, 170}, {109, 171}, {200, 263}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password_bytes);
        const Bytes password(c.password_bytes, 'p');
        const SecretBytes text = cpace_generator_string(password, kCi, kSid);
        EXPECT_EQ(text.size(), c.string_bytes);
        // The password's own bytes always start right after the DSI and its length prefix.
        const std::size_t prefix = c.password_bytes < 128 ? 1 : 2;
        // The offset 18 is the DSI's length byte and its 17 characters.
        EXPECT_EQ(Bytes(text.view().begin() + 18 + prefix, text.view().begin() + 18 + prefix + c.password_bytes), password);
    }
}

TEST(E2eCpace, LengthPrefixesAreLeb128) {
    // The empty part still leaves its length, 00, so a list with an empty item differs from one
    // without it.
    EXPECT_EQ(lv_cat({bytes_of("1234"), bytes_of("5"), {}, bytes_of("678")}), from_hex("04313233340135000336 3738"));
    // The low seven bits come first, with the top bit set while more follow. For 300 = 2 * 128 +
    // 44 that is 44 + 0x80 = 0xac, then 0x02.
    const struct {
        std::size_t size;
        Bytes prefix;
    } cases[] = {{127, {0x7f}}, {128, {0x80, 0x01}}, {300, {0xac, 0x02}}, {16384, {0x80, 0x80, 0x01}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes out = lv_cat({Bytes(c.size, 7)});
        // Stops the test on a wrong size, since the slice below would otherwise run past the end
        // of a shorter result.
        ASSERT_EQ(out.size(), c.prefix.size() + c.size);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
    }
}

}  // namespace
}  // namespace quillfen::e2e
