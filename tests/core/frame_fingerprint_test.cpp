#include "core/capture/frame_fingerprint.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillfen {
namespace {

ScreenImage view(const std::vector<std::uint8_t>& bytes, int width, int height, std::ptrdiff_t stride) {
    return ScreenImage{bytes.data(), width, height, stride};
}

TEST(FrameFingerprint, IsTheMd5OfEvery2048thByte) {
    // 32 x 32 pixels are 4096 bytes: the sample is bytes 0 and 2048.
    std::vector<std::uint8_t> bytes(4096, 0x55);
    bytes[0] = 0;
    bytes[2048] = 0;
    EXPECT_EQ(frame_fingerprint(view(bytes, 32, 32, 128)), "c4103f122d27677c9db144cae1394a66");  // MD5 of 00 00

    const std::vector<std::uint8_t> one_pixel = {1, 2, 3, 4};
    EXPECT_EQ(frame_fingerprint(view(one_pixel, 1, 1, 4)), "55a54008ad1ba589aa210d2629c1df41");  // MD5 of 01
}

TEST(FrameFingerprint, CountsBytesAcrossRowsWithoutTheirPadding) {
    // 24 pixels wide: 96 bytes of pixels per row, stored with 32 bytes of padding.
    constexpr int kWidth = 24, kHeight = 64;
    constexpr std::ptrdiff_t kStride = 128;
    std::vector<std::uint8_t> packed(std::size_t{kWidth} * 4 * kHeight);
    for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(kStride) * kHeight, 0xee);
    for (int y = 0; y < kHeight; ++y) {
        std::copy_n(packed.begin() + y * kWidth * 4, kWidth * 4, padded.begin() + y * kStride);
    }
    const std::string expected = frame_fingerprint(view(packed, kWidth, kHeight, kWidth * 4));
    EXPECT_EQ(frame_fingerprint(view(padded, kWidth, kHeight, kStride)), expected);

    // Packed byte 2048 is row 21, byte 32 of that row; its neighbour is not sampled.
    padded[21 * kStride + 33] ^= 0xff;
    EXPECT_EQ(frame_fingerprint(view(padded, kWidth, kHeight, kStride)), expected);
    padded[21 * kStride + 32] ^= 0xff;
    EXPECT_NE(frame_fingerprint(view(padded, kWidth, kHeight, kStride)), expected);
}

}  // namespace
}  // namespace quillfen
