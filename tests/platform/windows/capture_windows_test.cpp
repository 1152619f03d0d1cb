#include "core/capture/frame_fingerprint.hpp"
#include "core/capture/placeholder_frame.hpp"
#include "platform/md5_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

std::string hex(const Md5Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(CngMd5, MatchesTheStandardTestVectors) {
    // RFC 1321, appendix A.5.
    EXPECT_EQ(hex(md5_digest(bytes(""))), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(md5_digest(bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(md5_digest(bytes("12345678901234567890123456789012345678901234567890123456789012345678901234567890"))),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(CngMd5, TheFingerprintSamplesEvery2048thByte) {
    // 1024 x 4 pixels: bytes 0, 2048, ..., 14336 are sampled, all 0 but the second, 7.
    std::vector<std::uint8_t> pixels(1024 * 4 * 4, 0);
    pixels[2048] = 7;
    const std::vector<std::uint8_t> sample{0, 7, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(frame_fingerprint({pixels.data(), 1024, 4, 4096}), hex(md5_digest(sample)));
}

TEST(GdiPlaceholder, DrawsBothTextsInTheStockFontNearTheirPositions) {
    std::vector<std::uint8_t> pixels;
    const ScreenImage image = draw_placeholder_frame(3, pixels);
    ASSERT_EQ(image.width, 1280);
    struct Ink {
        int left = 1 << 20, top = 1 << 20, right = -1;
    };
    const auto ink_of = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Ink ink;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
                if (p[0] != b || p[1] != g || p[2] != r) continue;
                ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x)};
            }
        }
        return ink;
    };
    const Ink title = ink_of(255, 255, 255);
    EXPECT_GE(title.left, 450);
    EXPECT_LT(title.left, 460);
    EXPECT_GE(title.top, 340);
    EXPECT_LT(title.top, 352);
    EXPECT_GT(title.right, 450 + 100) << "the whole line is drawn";
    const Ink status = ink_of(96, 165, 250);
    EXPECT_GE(status.left, 430);
    EXPECT_LT(status.left, 440);
    EXPECT_GE(status.top, 370);
    EXPECT_LT(status.top, 382);
}

}  // namespace
}  // namespace quillfen
