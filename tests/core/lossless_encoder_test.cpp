// The lossless encoder: decoding its output gives back every pixel, whatever the picture's
// size, stride, colours or X bytes.
#include "core/capture/lossless_encoder.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen {
namespace {

// A BGRX picture with its own storage; `stride` may exceed width * 4.
struct Bgrx {
    int width;
    int height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> bytes;

    // The returned image points into bytes without owning them, so the picture must outlive it and
    // bytes must not be resized meanwhile.
    ScreenImage image() const { return ScreenImage{bytes.data(), width, height, stride}; }
    const std::uint8_t* pixel(int x, int y) const { return bytes.data() + y * stride + x * 4; }
};

using Painter = std::function<std::uint32_t(int x, int y)>;  // 0xXXRRGGBB

// Calls colour once per pixel, row by row, and leaves the padding after each row untouched.
Bgrx paint(int width, int height, int padding_bytes, const Painter& colour) {
    Bgrx picture{width, height, width * 4 + padding_bytes, {}};
    // Padding holds a pattern of its own, so reading it into the picture shows.
    picture.bytes.assign(static_cast<std::size_t>(picture.stride) * height, 0xa5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            std::uint8_t* p = picture.bytes.data() + y * picture.stride + x * 4;
            // The lowest byte goes first, which turns 0xXXRRGGBB into B, G, R, X: 0x00123456 is
            // stored as 56 34 12 00, whatever the byte order of the machine.
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c >> 16);
            p[3] = static_cast<std::uint8_t>(c >> 24);
        }
    }
    return picture;
}

// A hash of the coordinates rather than a random generator, so a failing picture is the same on
// the next run. The arithmetic is unsigned, where overflow wraps by definition.
std::uint32_t noise(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9e3779b1u ^ static_cast<std::uint32_t>(y) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return h ^ (h >> 13);
}

// Every decoded pixel equals the source's blue, green and red and is opaque.
void expect_exact(const Bgrx& source, const std::vector<std::uint8_t>& encoded) {
    int width = 0;
    int height = 0;
    // libwebp allocates the result, returns null when decoding fails, and expects it back through
    // WebPFree.
    std::uint8_t* decoded = WebPDecodeBGRA(encoded.data(), encoded.size(), &width, &height);
    ASSERT_NE(decoded, nullptr) << "the output does not decode";
    // The sizes must match before the loops start, because they use the decoded size to index the
    // source as well.
    ASSERT_EQ(width, source.width);
    ASSERT_EQ(height, source.height);
    // Stops after five wrong pixels, so a badly broken picture does not flood the test output.
    int wrong = 0;
    for (int y = 0; y < height && wrong < 5; ++y) {
        for (int x = 0; x < width && wrong < 5; ++x) {
            const std::uint8_t* want = source.pixel(x, y);
            // The decoded rows are packed at width * 4 bytes, unlike the source, whose rows are
            // stride bytes apart.
            const std::uint8_t* got = decoded + (static_cast<std::size_t>(y) * width + x) * 4;
            // Alpha must be opaque even when the source's X byte is 0; that byte is not compared.
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 0xff) {
                ++wrong;
                // The unary plus promotes each byte to int; otherwise the stream would print it as
                // a character.
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): BGRA " << +got[0] << " " << +got[1] << " " << +got[2] << " "
                              << +got[3] << ", want BGR " << +want[0] << " " << +want[1] << " " << +want[2];
            }
        }
    }
    WebPFree(decoded);
}

// padding_bytes is added to the row size: a width of 37 with 52 bytes of padding gives a stride of
// 148 + 52 = 200.
struct PictureCase {
    std::string name;
    int width;
    int height;
    int padding_bytes;
    Painter colour;
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

std::vector<PictureCase> picture_cases() {
    // Runs of three equal pixels, with the two colours swapped on each following row.
    const Painter two_colours = [](int x, int y) { return ((x / 3 + y) % 2) ? 0x00d4d4d4u : 0x001e1e1eu; };
    const Painter many_colours = [](int x, int y) { return noise(x, y) & 0x00ffffffu; };
    // The divisors fit a 300 x 200 picture: red reaches 255 at x = 299 and green at y = 199. Blue
    // repeats every 256 steps along x + y.
    const Painter gradient = [](int x, int y) { return static_cast<std::uint32_t>((x * 255 / 299) << 16 | (y * 255 / 199) << 8 | ((x + y) & 0xff)); };
    return {
        {"OnePixel", 1, 1, 0, [](int, int) { return 0x00123456u; }},
        {"OnePixelBlack", 1, 1, 0, [](int, int) { return 0x00000000u; }},
        {"OddSizeTwoColours", 13, 7, 0, two_colours},
        {"GlyphSizedTwoColours", 12, 13, 0, two_colours},
        {"OneRow", 257, 1, 0, many_colours},
        {"OneColumn", 1, 131, 0, many_colours},
        {"StrideWithPadding", 37, 19, 52, many_colours},
        {"StrideWithPaddingTwoColours", 64, 9, 4, two_colours},
        {"ManyColoursOddSize", 101, 67, 0, many_colours},
        // Above the size that gets the thorough search: the quick method must be exact too.
        {"LargeNoise", 300, 200, 8, many_colours},
        {"LargeGradient", 300, 200, 0, gradient},
        // The X byte is whatever the grabber left there; it must not change the colours.
        {"XByteFull", 40, 30, 0, [](int x, int y) { return 0xff000000u | (noise(x, y) & 0x00ffffffu); }},
        {"XByteRandom", 40, 30, 0, [](int x, int y) { return (noise(y, x) & 0xff000000u) | (noise(x, y) & 0x00ffffffu); }},
    };
}

class LosslessRoundTrip : public ::testing::TestWithParam<PictureCase> {};

TEST_P(LosslessRoundTrip, DecodesToEveryPixel) {
    const PictureCase& c = GetParam();
    const Bgrx source = paint(c.width, c.height, c.padding_bytes, c.colour);
    // A new encoder for each case keeps buffers from an earlier picture out of the result; reuse
    // has its own test below.
    LosslessEncoder encoder;
    expect_exact(source, encoder.encode(source.image()));
}

// GoogleTest makes this part of the test name, so the case names must be unique and hold no spaces
// or punctuation.
std::string case_name(const ::testing::TestParamInfo<PictureCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Pictures, LosslessRoundTrip, ::testing::ValuesIn(picture_cases()), case_name);

TEST(LosslessEncoder, WritesTheFormatItNames) {
    EXPECT_EQ(LosslessEncoder::kFormat, ImageFormat::webp);
    const Bgrx source = paint(5, 5, 0, [](int, int) { return 0x00ff0000u; });
    LosslessEncoder encoder;
    const std::vector<std::uint8_t> encoded = encoder.encode(source.image());
    // The size check has to stop the test here, since the lines below read up to byte 16. In a
    // WebP file bytes 4 to 7 hold the length, which is skipped; VP8L marks the lossless bitstream.
    ASSERT_GE(encoded.size(), 16U);
    EXPECT_EQ(std::string(encoded.begin(), encoded.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(encoded.begin() + 8, encoded.begin() + 16), "WEBPVP8L");
}

// One encoder keeps its buffers between calls: growing, shrinking and changing stride must not
// leave a previous picture's pixels in the next.
TEST(LosslessEncoder, OneEncoderServesPicturesOfChangingSizes) {
    LosslessEncoder encoder;
    // The last picture has the size of the first but a single colour, so noise left in a buffer
    // would stand out. The second brings padding and a much smaller size right after the largest.
    const std::vector<Bgrx> sequence = {
        paint(300, 200, 0, [](int x, int y) { return noise(x, y); }),
        paint(7, 5, 12, [](int x, int y) { return (x + y) % 2 ? 0x00ffffffu : 0u; }),
        paint(120, 90, 0, [](int x, int y) { return noise(y, x); }),
        paint(1, 1, 0, [](int, int) { return 0x00abcdefu; }),
        paint(300, 200, 0, [](int, int) { return 0x00202020u; }),
    };
    for (const Bgrx& source : sequence) {
        SCOPED_TRACE(std::to_string(source.width) + " x " + std::to_string(source.height));
        expect_exact(source, encoder.encode(source.image()));
    }
}

TEST(LosslessEncoder, RefusesPicturesItCannotEncode) {
    LosslessEncoder encoder;
    // The row really holds 16384 pixels, so the too-wide case has valid memory and fails for its
    // width: WebP allows at most 16383 pixels per side.
    const std::vector<std::uint8_t> row(16384 * 4, 0x40);
    const struct {
        const char* name;
        ScreenImage image;
    } cases[] = {
        {"no pixels", {nullptr, 4, 4, 16}},
        {"zero width", {row.data(), 0, 1, 16}},
        {"zero height", {row.data(), 4, 0, 16}},
        {"stride shorter than a row", {row.data(), 4, 2, 12}},
        {"wider than the format allows", {row.data(), 16384, 1, 16384 * 4}},
    };
    // The cases share one encoder, so each refusal also follows on from the one before. The short
    // stride is 12 bytes where four pixels need 16.
    for (const auto& c : cases) {
        EXPECT_THROW(encoder.encode(c.image), std::runtime_error) << c.name;
    }
    // Still usable afterwards.
    const Bgrx source = paint(3, 3, 0, [](int x, int) { return x ? 0x00ffffffu : 0u; });
    expect_exact(source, encoder.encode(source.image()));
}

}  // namespace
}  // namespace quillfen
