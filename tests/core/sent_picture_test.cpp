// The full compare with the picture sent: every pixel counts, at every tile edge.
#include "core/capture/sent_picture.hpp"

#include "support/pixel_pattern.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quillfen {
namespace {

// 200 x 150: three whole tiles and one of 8 columns across, two whole and one of 22 rows down.
constexpr int kWidth = 200, kHeight = 150;

struct Picture {
    std::vector<std::uint32_t> pixels = testing::pattern(kWidth, kHeight, 1);
    // A view into pixels, not a copy: it is valid only while this Picture lives and its vector is
    // not reallocated.
    ScreenImage image() const { return {reinterpret_cast<const std::uint8_t*>(pixels.data()), kWidth, kHeight, kWidth * 4}; }
    // XOR of one bit changes the pixel whatever its value, by a single step in one channel, and a
    // second flip of the same pixel would restore it.
    void flip(int x, int y) { pixels[static_cast<std::size_t>(y) * kWidth + x] ^= 0x010000; }
};

// Lists (column, row) pairs row by row, so expected vectors must be in that order.
std::vector<std::pair<int, int>> marked_tiles(const TileMap& tiles) {
    std::vector<std::pair<int, int>> marked;
    for (int row = 0; row < tiles.rows(); ++row) {
        for (int column = 0; column < tiles.columns(); ++column) {
            if (tiles.marked(column, row)) marked.emplace_back(column, row);
        }
    }
    return marked;
}

const PixelRect kWhole{0, 0, kWidth, kHeight};

struct PixelCase {
    const char* name;
    int x, y;
};

class OneChangedPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(OneChangedPixel, MarksItsTileAloneAndIsBoundedToItself) {
    const auto [name, x, y] = GetParam();
    Picture picture;
    SentPicture sent;
    sent.store(picture.image(), kWhole);
    TileMap changed;
    sent.compare(picture.image(), changed);
    // Guards the rest of the test: a mark left here would make it unclear which one the flip
    // caused.
    ASSERT_TRUE(marked_tiles(changed).empty());

    picture.flip(x, y);
    sent.compare(picture.image(), changed);
    // Integer division gives the tile: with tiles of 64, pixel (199, 149) lies in column 3, row 2.
    // The same TileMap is passed to each compare, so old marks must not linger.
    const std::pair<int, int> tile{x / TileMap::kTileSize, y / TileMap::kTileSize};
    EXPECT_EQ(marked_tiles(changed), (std::vector{tile}));
    EXPECT_EQ(sent.changed_bounds(picture.image(), changed.tile_rect(tile.first, tile.second)),
              (PixelRect{x, y, 1, 1}));

    // Stores just the changed tile; the others must still count as sent from the first store.
    sent.store(picture.image(), changed.tile_rect(tile.first, tile.second));
    sent.compare(picture.image(), changed);
    EXPECT_TRUE(marked_tiles(changed).empty()) << "stored: the change counts as sent";
}

// The cases sit on both sides of the tile borders at 64 and 128, and on the partial tiles, which
// begin at column 192 = 3 * 64 and row 128 = 2 * 64.
INSTANTIATE_TEST_SUITE_P(
    TileEdges, OneChangedPixel,
    ::testing::Values(PixelCase{"TopLeftCorner", 0, 0}, PixelCase{"LastColumnOfFirstTile", 63, 0},
                      PixelCase{"FirstColumnOfSecondTile", 64, 0}, PixelCase{"LastRowOfFirstTile", 0, 63},
                      PixelCase{"BottomRightOfFirstTile", 63, 63}, PixelCase{"TopLeftOfAnInnerTile", 64, 64},
                      PixelCase{"BottomRightOfAnInnerTile", 127, 127}, PixelCase{"FirstOfThePartialColumn", 192, 0},
                      PixelCase{"LastColumnOfThePicture", 199, 70}, PixelCase{"FirstOfThePartialRow", 0, 128},
                      PixelCase{"LastRowOfThePicture", 130, 149}, PixelCase{"BottomRightCorner", 199, 149}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(SentPicture, BoundsSpanEveryChangedPixelOfAnArea) {
    Picture picture;
    SentPicture sent;
    sent.store(picture.image(), kWhole);
    for (const auto& [x, y] : {std::pair{70, 80}, std::pair{100, 66}, std::pair{66, 120}}) picture.flip(x, y);
    // The changed pixels span x from 66 to 100 and y from 66 to 120, both ends included, hence 35
    // by 55. No single pixel gives both the left and the top edge.
    EXPECT_EQ(sent.changed_bounds(picture.image(), PixelRect{64, 64, 64, 64}), (PixelRect{66, 66, 35, 55}));
    // An area without a change gives no rectangle at all, not an empty one.
    EXPECT_EQ(sent.changed_bounds(picture.image(), PixelRect{0, 0, 64, 64}), std::nullopt);
}

TEST(SentPicture, NothingSentAnotherSizeOrForgottenMarksEveryTile) {
    Picture picture;
    SentPicture sent;
    TileMap changed;
    sent.compare(picture.image(), changed);
    // Four columns by three rows, partial tiles included.
    EXPECT_EQ(changed.marked_count(), 12u) << "nothing sent yet";

    sent.store(picture.image(), kWhole);
    const std::vector<std::uint32_t> smaller = testing::pattern(100, 50, 1);
    const ScreenImage small{reinterpret_cast<const std::uint8_t*>(smaller.data()), 100, 50, 400};
    sent.compare(small, changed);
    // A picture of 100 x 50 needs two columns and one row, and the map takes on that size.
    EXPECT_EQ(changed.marked_count(), 2u) << "another size";
    EXPECT_EQ(changed.columns(), 2);

    sent.forget();
    sent.compare(picture.image(), changed);
    // The picture equals the one stored above, so these marks come from the lost record and not
    // from its pixels.
    EXPECT_EQ(changed.marked_count(), 12u) << "forgotten";
}

TEST(SentPicture, AfterASizeChangeOnlyTheTilesStoredWholeCountAsSent) {
    Picture picture;
    SentPicture sent;
    // Columns 64 to 99 of the second tile are stored and match, but 100 to 127 were never sent, so
    // that tile must stay marked: 12 - 1 = 11.
    sent.store(picture.image(), PixelRect{0, 0, 100, 64});  // the first tile whole, the second in part
    TileMap changed;
    sent.compare(picture.image(), changed);
    EXPECT_FALSE(changed.marked(0, 0));
    EXPECT_TRUE(changed.marked(1, 0));
    EXPECT_EQ(changed.marked_count(), 11u);
}

TEST(SentPicture, PaddedRowsAreComparedWithoutTheirPadding) {
    Picture picture;
    // 800 bytes of pixels and 36 of padding, 836 in all, whereas the stored picture has no
    // padding; the two strides differ on purpose.
    constexpr std::ptrdiff_t kStride = kWidth * 4 + 36;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(kStride) * kHeight, 0xee);
    for (int y = 0; y < kHeight; ++y) std::memcpy(padded.data() + y * kStride, picture.pixels.data() + y * kWidth, kWidth * 4);
    const ScreenImage image{padded.data(), kWidth, kHeight, kStride};
    SentPicture sent;
    sent.store(picture.image(), kWhole);
    TileMap changed;
    // Starts at byte 800, the first one past the pixels, and steps by a whole row, so one padding
    // byte changes in each row.
    for (std::size_t i = kWidth * 4; i < padded.size(); i += static_cast<std::size_t>(kStride)) padded[i] ^= 0xff;
    sent.compare(image, changed);
    EXPECT_EQ(changed.marked_count(), 0u) << "only the padding differs";
    // The last pixel of the last row, directly before padding, shows that the compare does not
    // stop short of it.
    padded[static_cast<std::size_t>(kStride) * 149 + 199 * 4] ^= 0xff;
    sent.compare(image, changed);
    EXPECT_TRUE(changed.marked(3, 2));
}

// An adopted picture is compared where it lies, and becomes a copy of its own before the
// grabber's buffer that holds it is used again.
TEST(SentPicture, AnAdoptedPictureIsReadInPlaceUntilDetached) {
    Picture buffer_a, buffer_b;
    SentPicture sent;
    TileMap changed;
    // From here until detach, sent reads buffer_a itself, so buffer_a must neither change nor go
    // away.
    sent.adopt(buffer_a.image());
    sent.compare(buffer_b.image(), changed);
    EXPECT_EQ(changed.marked_count(), 0u) << "same pixels in another buffer";

    buffer_b.flip(130, 140);
    sent.compare(buffer_b.image(), changed);
    EXPECT_EQ(marked_tiles(changed), (std::vector<std::pair<int, int>>{{2, 2}}));

    sent.detach();
    buffer_a.flip(5, 5);  // the grabber reuses the adopted buffer
    // A fresh Picture has the pixels buffer_a held when adopted. Were sent still reading buffer_a,
    // the flip at (5, 5) would mark tile (0, 0).
    sent.compare(Picture{}.image(), changed);
    EXPECT_EQ(changed.marked_count(), 0u) << "detached: the copy kept the adopted pixels";

    sent.adopt(buffer_b.image());
    // The area covers (130, 140), the one pixel where buffer_b differs from a fresh Picture, so
    // after this store nothing may be marked.
    sent.store(Picture{}.image(), PixelRect{128, 128, 64, 22});  // a part stored over an adopted picture
    sent.compare(Picture{}.image(), changed);
    EXPECT_EQ(changed.marked_count(), 0u);
}

}  // namespace
}  // namespace quillfen
