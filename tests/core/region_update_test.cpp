// The region update's payload: written and read back, and refused when it lies.
#include "core/capture/region_update.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

// Round-trips region update payloads through their byte form, then damages bytes or fields to see
// them refused. The sample built here is shared by the first two tests: one checks its leading
// bytes, the other alters copies of its written form, so the byte offsets used there depend on
// these exact rects. Reading signals a refusal by an empty result, while writing signals one by
// throwing.
RegionUpdatePayload two_rects() {
    return RegionUpdatePayload{300, 200,
                               {EncodedRect{{0, 0, 300, 10}, ImageFormat::jpeg, {1, 2, 3}},
                                EncodedRect{{299, 199, 1, 1}, ImageFormat::webp, std::vector<std::uint8_t>(70000, 9)}}};
}

TEST(RegionUpdatePayload, IsWrittenBigEndianAndReadsBack) {
    const std::vector<std::uint8_t> bytes = two_rects().write();
    // Guards the iterator arithmetic below, which reaches byte 19.
    ASSERT_GE(bytes.size(), 6u + 13u + 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6), (std::vector<std::uint8_t>{1, 44, 0, 200, 0, 2}));
    // The first rect's header: 0, 0, 300, 10, JPEG, 3 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 6, bytes.begin() + 19),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 44, 0, 10, 0, 0, 0, 0, 3}));

    const auto read = RegionUpdatePayload::read(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->picture_width, 300);
    ASSERT_EQ(read->rects.size(), 2u);
    EXPECT_EQ(read->rects[1].area, (PixelRect{299, 199, 1, 1}));
    EXPECT_EQ(read->rects[1].format, ImageFormat::webp);
    // 70000 bytes do not fit a 16-bit length, so this image exercises the upper bytes of the
    // length field.
    EXPECT_EQ(read->rects[1].bytes, two_rects().rects[1].bytes);
}

TEST(RegionUpdatePayload, RefusesPayloadsThatLie) {
    const std::vector<std::uint8_t> good = two_rects().write();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Works on a fresh copy each time, so a case carries one damaged byte and no other.
    auto with = [&](std::size_t at, std::uint8_t value) {
        auto bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The first rect's header starts at byte 6: x at 6, y at 8, width at 10, height at 12, format
    // at 14, length at 15. Setting byte 7 to 1 makes x 1, and 1 + 300 passes the width of 300;
    // zeroing byte 13 turns height 10 into 0.
    const std::vector<Case> cases{
        {"empty", {}},
        {"header cut short", {1, 44, 0}},
        {"a rect header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)},
        {"the last image cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"bytes after the last rect", [&] { auto b = good; b.push_back(0); return b; }()},
        {"more rects than written", with(5, 3)},
        {"too many rects", {0, 10, 0, 10, 0x10, 0x01}},
        {"a rect past the right edge", with(7, 1)},
        {"an empty rect", with(13, 0)},
        {"no picture", {0, 0, 0, 0, 0, 0}},
        {"a length beyond the payload", with(15, 0xff)},
    };
    for (const Case& c : cases) EXPECT_FALSE(RegionUpdatePayload::read(c.bytes)) << c.name;
    // Shows that the undamaged bytes are accepted, so the refusals above come from the damage.
    EXPECT_TRUE(RegionUpdatePayload::read(good));
}

TEST(RegionUpdatePayload, ACopyNamesItsSourceAndMustTakeItFromInsideThePicture) {
    const RegionUpdatePayload update{300, 200, {copy_rect({0, 10, 300, 150}, 0, 40)}};
    const auto read = RegionUpdatePayload::read(update.write());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->rects.size(), 1u);
    EXPECT_EQ(read->rects[0].format, ImageFormat::copy);
    EXPECT_EQ(copy_source(read->rects[0]), (PixelRect{0, 40, 300, 150}));

    struct Case {
        const char* name;
        EncodedRect rect;
    };
    // Source rows 51 + 150 = 201 pass the height of 200, and columns 201 + 100 = 301 pass the
    // width of 300. A source is exactly four bytes, so two or five are refused.
    const std::vector<Case> cases{
        {"a source below the picture", copy_rect({0, 10, 300, 150}, 0, 51)},
        {"a source past the right edge", copy_rect({0, 10, 100, 150}, 201, 0)},
        {"no source", EncodedRect{{0, 10, 300, 150}, ImageFormat::copy, {0, 0}}},
        {"more than a source", EncodedRect{{0, 10, 300, 150}, ImageFormat::copy, {0, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(RegionUpdatePayload::read(RegionUpdatePayload{300, 200, {c.rect}}.write())) << c.name;
    }
}

TEST(RegionUpdatePayload, FieldsThatDoNotFitAreNotWritten) {
    // 70000 exceeds 65535, the most a two-byte width can hold.
    RegionUpdatePayload update{70000, 10, {}};
    EXPECT_THROW(update.write(), std::out_of_range);
}

}  // namespace
}  // namespace quillfen
