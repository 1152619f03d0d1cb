/*
 * Draws the placeholder frame and finds where its white title and blue status text landed,
 * allowing a few pixels of room around the expected positions.
 */
#include "core/capture/placeholder_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

TEST(GdiPlaceholder, DrawsBothTextsInTheStockFontNearTheirPositions) {
    std::vector<std::uint8_t> pixels;
    const ScreenImage image = draw_placeholder_frame(3, pixels);
    ASSERT_EQ(image.width, 1280);
    struct Ink {
        // Starts inside out so that the first matching pixel sets all three values; if the colour
        // is nowhere, left stays at 1048576 and the upper limits below fail.
        int left = 1 << 20, top = 1 << 20, right = -1;
    };
    const auto ink_of = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Ink ink;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
                // Exact matches count, so edge pixels blended with the background are left out.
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
