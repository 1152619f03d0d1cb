/*
 * Draws placeholder frames and reads single pixels back to check their layout. One test pins the
 * size, the outline and the place of the two texts, finding each text by the bounding box of its
 * exact colour. The other compares two frame numbers pixel by pixel and requires the differences
 * to stay within the status line. Each image is read while the vector it was drawn into is still
 * alive.
 */
#include "core/capture/placeholder_frame.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace quillfen {
namespace {

using Rgb = std::array<int, 3>;

// Bytes lie in the order blue, green, red, so they are reversed here. Rows are stepped by stride,
// not by width.
Rgb pixel(const ScreenImage& image, int x, int y) {
    const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
    return {p[2], p[1], p[0]};
}

// Starts inside out, so the first pixel sets all four sides. The sides are inclusive, and a box
// that stays untouched fails the upper bounds on left.
struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};

// The smallest box holding every pixel of `colour`.
Box extent(const ScreenImage& image, const Rgb& colour) {
    Box box;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (pixel(image, x, y) != colour) continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
        }
    }
    return box;
}

constexpr Rgb kBackground{15, 23, 42}, kOutline{37, 99, 235}, kWhite{255, 255, 255}, kStatus{96, 165, 250};

TEST(PlaceholderFrame, DrawsTheOutlineAndBothTextsWhereTheyBelong) {
    std::vector<std::uint8_t> pixels;
    const ScreenImage image = draw_placeholder_frame(7, pixels);
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 720);

    EXPECT_EQ(pixel(image, 0, 0), kBackground);
    EXPECT_EQ(pixel(image, 1279, 719), kBackground);
    // A 3-pixel outline whose outer edge runs from (20, 20) to (1260, 700).
    for (const auto& [x, y] : {std::pair{20, 20}, {22, 22}, {1260, 700}, {1258, 698}, {640, 21}, {21, 360}}) {
        EXPECT_EQ(pixel(image, x, y), kOutline) << x << "," << y;
    }
    // One pixel outside and one inside the line at two opposite corners: the far edge covers 1258
    // to 1260, so 1257 and 1261 are background.
    for (const auto& [x, y] : {std::pair{19, 19}, {23, 23}, {1261, 701}, {1257, 697}, {640, 23}}) {
        EXPECT_EQ(pixel(image, x, y), kBackground) << x << "," << y;
    }

    // Each text's ink starts within one glyph cell of its position.
    const Box title = extent(image, kWhite);
    // The title's cell begins at (450, 340) and is 6 wide and 13 high, hence the limits 456 and
    // 353.
    EXPECT_GE(title.left, 450);
    EXPECT_LT(title.left, 456);
    EXPECT_GE(title.top, 340);
    EXPECT_LT(title.bottom, 353);
    const Box status = extent(image, kStatus);
    EXPECT_GE(status.left, 430);
    EXPECT_LT(status.left, 436);
    EXPECT_GE(status.top, 370);
    EXPECT_LT(status.bottom, 383);
    // "Frame #7 | Time: HH:MM:SS" is 25 characters of 6 pixels.
    EXPECT_LT(status.right, 430 + 25 * 6);
    // The ink has to end between 569 and 579, within the last two character cells, so a shorter
    // text fails.
    EXPECT_GT(status.right, 430 + 24 * 6 - 6);
}

TEST(PlaceholderFrame, OnlyTheStatusLineFollowsTheFrameNumber) {
    std::vector<std::uint8_t> first_pixels, second_pixels;
    const ScreenImage first = draw_placeholder_frame(1, first_pixels);
    const ScreenImage second = draw_placeholder_frame(1234, second_pixels);
    std::optional<Box> changed;
    for (int y = 0; y < first.height; ++y) {
        for (int x = 0; x < first.width; ++x) {
            if (pixel(first, x, y) == pixel(second, x, y)) continue;
            // The first difference creates the box; later ones widen it.
            Box& b = changed ? *changed : changed.emplace();
            b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
        }
    }
    ASSERT_TRUE(changed);
    EXPECT_GE(changed->top, 370);
    EXPECT_LT(changed->bottom, 383);
    // The seven fixed characters end at 430 + 42 = 472. The clock may also change between the
    // draws, but it stands further right on the same line.
    EXPECT_GE(changed->left, 430 + 7 * 6) << "\"Frame #\" stays";
}

}  // namespace
}  // namespace quillfen
