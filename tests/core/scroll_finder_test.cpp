// Finding a scrolled band between two pictures: only exact, large bands, at the right distance.
#include "core/capture/scroll_finder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillfen {
namespace {

struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xffffff) {}
    ScreenImage image() const { return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, std::ptrdiff_t{width} * 4}; }
    std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Rows of sparse dark marks on white, each row its own, beyond a flat margin of 40 px.
Picture text_page(int width, int height, unsigned seed) {
    Picture p(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 40; x < width; ++x) {
            if (random() % 7 == 0) p.at(x, y) = 0x202020;
        }
    }
    return p;
}

// `before` with rows of `area` moved up by `rows` (down when negative); what is uncovered gets
// new rows.
Picture scrolled(const Picture& before, const PixelRect& area, int rows, unsigned seed) {
    Picture now = before;
    const Picture fresh = text_page(before.width, before.height, seed);
    for (int y = area.y; y < area.y + area.height; ++y) {
        const int from = y + rows;
        const bool inside = from >= area.y && from < area.y + area.height;
        for (int x = area.x; x < area.x + area.width; ++x) now.at(x, y) = inside ? before.pixels[static_cast<std::size_t>(from) * before.width + x] : fresh.pixels[static_cast<std::size_t>(y) * before.width + x];
    }
    return now;
}

TEST(ScrollFinder, FindsTheBandThatMovedAndHowFar) {
    const Picture before = text_page(400, 300, 1);
    const PixelRect window{10, 20, 380, 260};
    struct Case {
        const char* name;
        int rows;
        PixelRect band;
    };
    const std::vector<Case> cases{
        {"up one line", 13, {10, 20, 380, 260 - 13}},
        {"up several lines", 39, {10, 20, 380, 260 - 39}},
        {"up one row", 1, {10, 20, 380, 259}},
        {"down", -26, {10, 46, 380, 260 - 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture now = scrolled(before, window, c.rows, 99);
        const auto found = find_vertical_scroll(now.image(), before.image(), window);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->destination, c.band);
        EXPECT_EQ(found->source_y, c.band.y + c.rows);
    }
}

TEST(ScrollFinder, FindsNothingWhereNothingScrolled) {
    const Picture before = text_page(400, 300, 1);
    const PixelRect window{10, 20, 380, 260};
    Picture flat_before(400, 300), flat_now(400, 300);
    for (auto& p : flat_now.pixels) p = 0x336699;
    struct Case {
        const char* name;
        Picture now;
        const Picture& before;
        PixelRect area;
    };
    const std::vector<Case> cases{
        {"all new", text_page(400, 300, 2), before, window},
        {"a flat area that changed colour", flat_now, flat_before, window},
        {"a band too short to be worth a copy", scrolled(before, {10, 20, 380, kMinScrollRows}, 13, 5), before,
         {10, 20, 380, kMinScrollRows}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(find_vertical_scroll(c.now.image(), c.before.image(), c.area));
    }
}

// A caret blinking or a line edited inside the scrolled window: the copy takes the longest
// exact band and leaves the rest to be sent.
TEST(ScrollFinder, AChangeInsideTheBandCutsItAtTheChange) {
    const Picture before = text_page(400, 300, 1);
    const PixelRect window{10, 20, 380, 260};
    Picture now = scrolled(before, window, 13, 7);
    for (int x = 100; x < 110; ++x) now.at(x, 200) ^= 0xff0000;
    const auto found = find_vertical_scroll(now.image(), before.image(), window);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->destination, (PixelRect{10, 20, 380, 180}));
    EXPECT_EQ(found->source_y, 33);
}

}  // namespace
}  // namespace quillfen
