// What region updates carry, drawn as a viewer draws them: every change, as little as it
// needs, and in the end the screen exactly.
#include "core/capture/region_updater.hpp"
#include "core/capture/tile_rects.hpp"

#include "support/viewer_picture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quillfen {
namespace {

using Clock = RegionUpdater::Clock;
using std::chrono::milliseconds;

// A screen of packed BGRX pixels that the test draws on.
struct Screen {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Screen(int w, int h, std::uint32_t colour) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, colour) {}
    ScreenImage image() const { return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, std::ptrdiff_t{width} * 4}; }
    void fill(const PixelRect& r, std::uint32_t colour) {
        for (int y = r.y; y < r.y + r.height; ++y) std::fill_n(&pixels[static_cast<std::size_t>(y) * width + r.x], r.width, colour);
    }
    // Rows of `r` move up by `rows` (down when negative), as a window scrolls; the rows left
    // behind keep what they held.
    void scroll(const PixelRect& r, int rows) {
        const Screen before = *this;
        for (int y = r.y; y < r.y + r.height; ++y) {
            const int from = y + rows;
            if (from < r.y || from >= r.y + r.height) continue;
            std::copy_n(&before.pixels[static_cast<std::size_t>(from) * width + r.x], r.width, &pixels[static_cast<std::size_t>(y) * width + r.x]);
        }
    }
    // A line of text 13 px high: glyph-like strokes that differ from line to line.
    void text_line(const PixelRect& r, unsigned seed) {
        fill(r, kPaper);
        std::mt19937 random(seed);
        for (int x = r.x + 2; x + 6 < r.x + r.width; x += 7) {
            if (random() % 5 == 0) continue;  // a space
            for (int stroke = 0; stroke < 3; ++stroke) {
                const int sx = x + static_cast<int>(random() % 5), sy = r.y + 2 + static_cast<int>(random() % 6);
                const int bottom = std::min(sy + 3 + static_cast<int>(random() % 4), r.y + r.height);  // a short line clips it
                if (bottom > sy) fill({sx, sy, 1 + static_cast<int>(random() % 2), bottom - sy}, kText);
            }
        }
    }
    static constexpr std::uint32_t kPaper = 0xfdfdf0, kText = 0x101060;
    // Many colours in smooth gradients, as a photograph has.
    void photo(const PixelRect& r, int salt) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                const auto red = static_cast<std::uint32_t>((x + salt) / 2 % 256), green = static_cast<std::uint32_t>((y * 3 + salt) / 4 % 256);
                pixels[static_cast<std::size_t>(y) * width + x] = red << 16 | green << 8 | static_cast<std::uint32_t>((x + y) / 5 % 256);
            }
        }
    }
};

// Images of one update never overlap: a viewer may decode them in any order. Copies, which read
// the viewer's picture as the update finds it, come first.
void expect_apart(const std::vector<EncodedRect>& rects) {
    const auto is_copy = [](const EncodedRect& r) { return r.format == ImageFormat::copy; };
    EXPECT_TRUE(std::is_partitioned(rects.begin(), rects.end(), is_copy)) << "a copy after an image";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (is_copy(rects[i])) continue;
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            EXPECT_FALSE(overlaps(rects[i].area, rects[j].area))
                << rects[i].area.x << "," << rects[i].area.y << " " << rects[i].area.width << "x" << rects[i].area.height
                << " and " << rects[j].area.x << "," << rects[j].area.y << " " << rects[j].area.width << "x"
                << rects[j].area.height;
        }
    }
}

class Viewer {
public:
    explicit Viewer(bool copies = false, bool palette_stream = false) {
        updater.use_copies(copies);
        updater.use_palette_stream(palette_stream);
    }

    // One pass of the stream at `now`: the update drawn; its rects.
    std::vector<EncodedRect> pass(const Screen& screen, Clock::time_point now, double scale = 0.85) {
        std::vector<EncodedRect> rects = updater.next(screen.image(), sent, now, 70, scale);
        expect_apart(rects);
        for (const EncodedRect& r : rects) sent.store(screen.image(), r.area);
        const RegionUpdatePayload update{screen.width, screen.height, rects};
        if (!rects.empty()) canvas.draw_update(update.write());
        return rects;
    }
    // Passes every 33 ms until nothing is sent; the number of passes that sent something.
    int settle(const Screen& screen, Clock::time_point& now) {
        int updates = 0;
        for (int i = 0; i < 100; ++i, now += milliseconds(33)) {
            if (pass(screen, now).empty() && updater.inexact_tiles() == 0) return updates;
            ++updates;
        }
        return updates;
    }

    RegionUpdater updater;
    SentPicture sent;
    testing::ViewerPicture canvas;
};

constexpr std::uint32_t kWhite = 0xffffff, kInk = 0x202020;

TEST(RegionUpdater, ATypedLetterCostsItsOwnPixelsSentExactly) {
    Screen screen(1920, 1080, kWhite);
    Viewer viewer;
    Clock::time_point now{};
    ASSERT_EQ(viewer.pass(screen, now).size(), 1u) << "the whole picture first";

    // A glyph of 6 x 13 with a cursor block beside it, across a tile edge.
    screen.fill({62, 40, 4, 13}, kInk);
    screen.fill({66, 42, 2, 9}, kInk);
    screen.fill({68, 40, 6, 13}, 0x00ff00);
    const std::vector<EncodedRect> rects = viewer.pass(screen, now += milliseconds(33));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].area, (PixelRect{62, 40, 12, 13}));
    EXPECT_NE(rects[0].format, ImageFormat::jpeg);
    EXPECT_LT(rects[0].bytes.size(), 200u);
    EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
    EXPECT_TRUE(viewer.pass(screen, now += milliseconds(400)).empty()) << "already exact: nothing to send at rest";

    // A viewer that keeps a deflate stream gets the letter in it, and the same letter typed
    // again costs less.
    Viewer streaming(false, true);
    Screen page(1920, 1080, kWhite);
    streaming.pass(page, now);
    std::vector<std::size_t> sizes;
    for (const int left : {300, 320}) {
        page.fill({left, 40, 4, 13}, kInk);
        page.fill({left + 4, 42, 2, 9}, kInk);
        const std::vector<EncodedRect> typed = streaming.pass(page, now += milliseconds(33));
        ASSERT_EQ(typed.size(), 1u);
        EXPECT_EQ(typed[0].format, ImageFormat::deflated_palette);
        sizes.push_back(typed[0].bytes.size());
    }
    EXPECT_LT(sizes[1], sizes[0]);
    EXPECT_EQ(streaming.canvas.pixels_differing(page.image()), 0);
}

TEST(RegionUpdater, APhotographGoesAsAScaledJpegAndComesToRestExactly) {
    Screen screen(640, 360, kWhite);
    Viewer viewer;
    Clock::time_point now{};
    viewer.pass(screen, now);
    const PixelRect photo{100, 70, 300, 200};
    screen.photo(photo, 1);
    const std::vector<EncodedRect> rects = viewer.pass(screen, now += milliseconds(33));
    ASSERT_FALSE(rects.empty());
    for (const EncodedRect& r : rects) EXPECT_EQ(r.format, ImageFormat::jpeg);
    EXPECT_GT(viewer.canvas.pixels_differing(screen.image()), 0) << "a JPEG is not exact";
    // but close, apart from the photograph's edges, which the scaling blurs
    EXPECT_LT(viewer.canvas.pixels_differing(screen.image(), 48), photo.area() / 50);

    EXPECT_TRUE(viewer.pass(screen, now += milliseconds(100)).empty()) << "not yet at rest";
    const std::vector<EncodedRect> exact = viewer.pass(screen, now += milliseconds(250));
    ASSERT_FALSE(exact.empty());
    for (const EncodedRect& r : exact) EXPECT_NE(r.format, ImageFormat::jpeg);
    EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
    EXPECT_EQ(viewer.updater.inexact_tiles(), 0u);
}

TEST(RegionUpdater, AStillScreensExactCopyIsSpreadOverUpdatesAndAChangeNeverWaitsBehindIt) {
    Screen screen(1920, 1080, kWhite);
    screen.photo({0, 0, 1920, 1080}, 2);
    Viewer viewer;
    Clock::time_point now{};
    // So large a JPEG goes as two bands, encoded at once, cut on a tile's edge.
    const std::vector<EncodedRect> whole = viewer.pass(screen, now);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].area, (PixelRect{0, 0, 1920, 512}));
    EXPECT_EQ(whole[1].area, (PixelRect{0, 512, 1920, 568}));
    EXPECT_EQ(viewer.updater.inexact_tiles(), 510u);
    now += milliseconds(400);
    const std::vector<EncodedRect> first = viewer.pass(screen, now);
    long long area = 0;
    for (const EncodedRect& r : first) area += r.area.area();
    EXPECT_LE(area, static_cast<long long>(RegionUpdater::kMaxExactTilesPerUpdate) * 64 * 64);

    // A change now goes out with the next part of the exact copy, and they never overlap.
    screen.fill({1000, 900, 30, 30}, kInk);
    const std::vector<EncodedRect> mixed = viewer.pass(screen, now += milliseconds(33));
    EXPECT_TRUE(std::any_of(mixed.begin(), mixed.end(), [](const EncodedRect& r) { return r.area == PixelRect{1000, 900, 30, 30}; }));
    now += milliseconds(400);
    EXPECT_GE(viewer.settle(screen, now), 2) << "the rest of the exact copy, in parts";
    EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
}

// A screen that changes but for a still band: the band, once exact, is neither sent again
// inside the rectangle of the change nor beside it.
TEST(RegionUpdater, AStillBandBesideAMovingPictureIsSentExactlyOnce) {
    Screen screen(1920, 1080, kWhite);
    screen.photo({0, 0, 1920, 1080}, 0);
    Viewer viewer;
    Clock::time_point now{};
    viewer.pass(screen, now);
    const PixelRect band{704, 0, 1216, 128};
    long long band_sent = 0;
    for (int step = 1; step <= 40; ++step) {
        screen.photo({0, 128, 1920, 952}, step);
        screen.photo({0, 0, 704, 128}, step);
        for (const EncodedRect& r : viewer.pass(screen, now += milliseconds(33))) {
            if (overlaps(r.area, band)) band_sent += r.area.area();
        }
    }
    EXPECT_LE(band_sent, band.area()) << "the still band was sent again and again";
    EXPECT_LT(viewer.canvas.pixels_differing(screen.image(), 48), 1920 * 1080 / 50);
}

TEST(RegionUpdater, AfterRandomDrawingsTheViewersPictureEndsEqualToTheScreen) {
    for (const bool extensions : {false, true}) {
    for (const double scale : {1.0, 0.85, 0.65}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale << (extensions ? ", copies and palette stream" : ""));
        std::mt19937 random(7);
        Screen screen(1000, 700, kWhite);
        Viewer viewer(extensions, extensions);
        Clock::time_point now{};
        for (int drawing = 0; drawing < 60; ++drawing) {
            const int w = 1 + static_cast<int>(random() % 400), h = 1 + static_cast<int>(random() % 300);
            const PixelRect r{static_cast<int>(random() % (1000 - w + 1)), static_cast<int>(random() % (700 - h + 1)), w, h};
            const unsigned kind = random() % 4;
            if (kind == 0) {
                screen.photo(r, static_cast<int>(random() % 100));
            } else if (kind == 1) {
                // Scrolled text, part of it new, over whatever was there.
                screen.scroll(r, static_cast<int>(random() % 40) - 20);
                screen.text_line({r.x, r.y + r.height / 2, r.width, std::min(13, r.height - r.height / 2)}, random());
            } else {
                screen.fill(r, random() & 0xffffff);
            }
            viewer.pass(screen, now += milliseconds(random() % 2 ? 10 : 120), scale);
        }
        now += milliseconds(400);
        viewer.settle(screen, now);
        EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
    }
    }
}

// A terminal of varied lines that scrolls by one or two lines a pass: the viewer moves what it
// holds, and only the new lines travel, exactly.
TEST(RegionUpdater, ScrolledTextIsCopiedOnTheViewerAndOnlyNewLinesAreSent) {
    Screen screen(1920, 1080, kWhite);
    const PixelRect terminal{101, 97, 803, 13 * 40};
    for (int line = 0; line < 40; ++line) screen.text_line({terminal.x, terminal.y + 13 * line, terminal.width, 13}, line);
    Viewer viewer(true);
    Clock::time_point now{};
    viewer.pass(screen, now);
    unsigned next_line = 40;
    for (const int lines : {1, 2, 1, 3}) {
        SCOPED_TRACE(lines);
        screen.scroll(terminal, 13 * lines);
        for (int i = lines; i > 0; --i) screen.text_line({terminal.x, terminal.y + terminal.height - 13 * i, terminal.width, 13}, next_line++);
        const std::vector<EncodedRect> rects = viewer.pass(screen, now += milliseconds(33));
        ASSERT_FALSE(rects.empty());
        ASSERT_EQ(rects[0].format, ImageFormat::copy);
        const PixelRect band = rects[0].area;
        EXPECT_EQ(copy_source(rects[0]).y - band.y, 13 * lines);
        EXPECT_GE(band.height, terminal.height - 13 * (lines + 1));
        long long image_area = 0;
        for (std::size_t i = 1; i < rects.size(); ++i) {
            EXPECT_NE(rects[i].format, ImageFormat::copy);
            EXPECT_NE(rects[i].format, ImageFormat::jpeg) << "text goes exactly";
            image_area += rects[i].area.area();
        }
        EXPECT_LE(image_area, 13LL * (lines + 1) * terminal.width) << "more than the new lines went as images";
        EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
    }
    EXPECT_EQ(viewer.updater.inexact_tiles(), 0u);

    // A viewer that did not ask for copies gets the same picture from images alone.
    Viewer plain;
    plain.pass(screen, now);
    screen.scroll(terminal, 13);
    for (const EncodedRect& r : plain.pass(screen, now += milliseconds(33))) EXPECT_NE(r.format, ImageFormat::copy);
    EXPECT_EQ(plain.canvas.pixels_differing(screen.image()), 0);
}

// What the viewer holds as JPEG stays inexact wherever a scroll carries it, until it rests.
TEST(RegionUpdater, AScrolledJpegPartIsSentExactlyOnceItRests) {
    Screen screen(1280, 720, kWhite);
    const PixelRect page{64, 64, 640, 512};
    screen.photo(page, 3);
    Viewer viewer(true);
    Clock::time_point now{};
    viewer.pass(screen, now);
    ASSERT_GT(viewer.updater.inexact_tiles(), 0u);
    now += milliseconds(500);
    viewer.settle(screen, now);
    ASSERT_EQ(viewer.updater.inexact_tiles(), 0u);

    // The photo's top half went as JPEG again; scrolled up, that half moves to where exact
    // tiles were.
    screen.photo({page.x, page.y, page.width, page.height / 2}, 50);
    viewer.pass(screen, now += milliseconds(33));
    screen.scroll(page, 100);
    const std::vector<EncodedRect> rects = viewer.pass(screen, now += milliseconds(33));
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].format, ImageFormat::copy);
    EXPECT_GT(viewer.updater.inexact_tiles(), 0u);
    now += milliseconds(400);
    viewer.settle(screen, now);
    EXPECT_EQ(viewer.canvas.pixels_differing(screen.image()), 0);
}

TEST(TileRects, MarkedTilesBecomeFewRectsOrOneAroundThem) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> marked;  // column, row on a 10 x 5 grid of a 600 x 300 picture
        std::size_t max_rects;
        std::vector<PixelRect> expected;
    };
    const std::vector<Case> cases{
        {"none", {}, 8, {}},
        {"one edge tile, cut short", {{9, 4}}, 8, {{576, 256, 24, 44}}},
        {"a run and the same run below join", {{1, 0}, {2, 0}, {1, 1}, {2, 1}}, 8, {{64, 0, 128, 128}}},
        {"runs of other columns stay apart", {{1, 0}, {2, 0}, {2, 1}}, 8, {{64, 0, 128, 64}, {128, 64, 64, 64}}},
        {"too many rects: one around them", {{0, 0}, {2, 0}, {4, 0}}, 2, {{0, 0, 320, 64}}},
        {"all but a tile of the picture: the rect around them",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
          {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
          {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2},
          {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3},
          {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}},
         100,
         {{0, 0, 600, 300}}},
        {"more than half the picture but a still part beside: the runs",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
          {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
          {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2},
          {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}},
         100,
         {{0, 0, 600, 192}, {0, 192, 320, 64}}},
    };
    for (const Case& c : cases) {
        TileMap tiles(600, 300);
        for (const auto& [column, row] : c.marked) tiles.mark(column, row);
        EXPECT_EQ(marked_tile_rects(tiles, c.max_rects), c.expected) << c.name;
    }
}

// Lines of unequal length leave a ragged group of tiles; the scroll is looked for around all of it.
TEST(TileRects, TheLargestGroupOfTouchingTilesIsFoundWhole) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> marked;  // column, row on a 10 x 5 grid of a 600 x 300 picture
        PixelRect expected;
    };
    const std::vector<Case> cases{
        {"none", {}, {}},
        {"ragged lines, corners touching", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {3, 1}, {2, 2}, {3, 3}}, {0, 0, 256, 256}},
        {"the larger of two groups", {{0, 0}, {9, 2}, {9, 3}, {8, 4}}, {512, 128, 88, 172}},
        {"apart by one tile: not one group", {{0, 0}, {0, 1}, {2, 0}}, {0, 0, 64, 128}},
    };
    for (const Case& c : cases) {
        TileMap tiles(600, 300);
        for (const auto& [column, row] : c.marked) tiles.mark(column, row);
        EXPECT_EQ(largest_tile_group(tiles), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillfen
