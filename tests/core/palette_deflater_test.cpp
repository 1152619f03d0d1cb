// Small rects of few colours in one deflate stream: what the viewer inflates is the rect, a
// letter sent again costs less than the first time, and a restart lets a new viewer begin.
#include "core/capture/palette_deflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace quillfen {
namespace {

// A packed buffer of 32-bit pixels behind a ScreenImage view. image() points into data without
// copying, so the Pixels object has to stay alive while the view is in use.
struct Pixels {
    int width, height;
    std::vector<std::uint32_t> data;
    Pixels(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h, 0xfdfdf0) {}
    ScreenImage image() const { return {reinterpret_cast<const std::uint8_t*>(data.data()), width, height, std::ptrdiff_t{width} * 4}; }
    std::uint32_t& at(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
};

// An anti-aliased letter: a few grey levels in a 9 x 17 cell, the fourth byte left as noise.
void draw_letter(Pixels& p, int left, int top, unsigned seed) {
    // The seed alone decides the pattern, so drawing with the same seed at another place gives the
    // same letter.
    std::mt19937 random(seed);
    for (int y = top + 3; y < top + 14; ++y) {
        for (int x = left + 1; x < left + 8; ++x) {
            // A level of 3 gives 0x30303030, and the OR turns that into 0x7a303030. The fourth
            // byte thus varies with the level and differs from the background's zero, though it is
            // no part of the colour.
            if (random() % 3 == 0) p.at(x, y) = 0x10101010u * (random() % 8) | 0x5a000000u;
        }
    }
}

// The viewer's side: one inflater for the stream; each part back to the area's pixels.
class Viewer {
public:
    ~Viewer() { if (open_) inflateEnd(&z_); }
    // Parts must arrive in stream order, because each may refer back to bytes inflated earlier. An
    // empty result means the part could not be read.
    std::vector<std::uint32_t> inflate_part(const std::vector<std::uint8_t>& part, std::size_t pixels) {
        EXPECT_FALSE(part.empty());
        if (part[0] & PaletteDeflater::kStartsStream) {
            if (open_) inflateEnd(&z_);
            z_ = {};
            // Negative window bits select raw deflate with a 32 KiB window, with neither zlib
            // header nor checksum.
            EXPECT_EQ(inflateInit2(&z_, -15), Z_OK);
            open_ = true;
        }
        std::vector<std::uint8_t> input(part.begin() + 1, part.end());
        // These four bytes end a zlib sync flush. The parts come without them, and inflate needs
        // them to finish the block on a byte boundary, ready for the next part.
        input.insert(input.end(), {0x00, 0x00, 0xff, 0xff});
        // Room for the count byte, 256 palette entries of three bytes and one index per pixel. The
        // spare byte lets an overlong part show up as a wrong size.
        std::vector<std::uint8_t> body(1 + 768 + pixels + 1);
        z_.next_in = input.data();
        z_.avail_in = static_cast<uInt>(input.size());
        z_.next_out = body.data();
        z_.avail_out = static_cast<uInt>(body.size());
        const int result = inflate(&z_, Z_SYNC_FLUSH);
        if ((result != Z_OK && result != Z_BUF_ERROR) || z_.avail_in != 0) return {};
        body.resize(body.size() - z_.avail_out);
        // The count is stored less one so that 256 fits in a byte. Three colours and 153 pixels
        // make 1 + 9 + 153 = 163 bytes.
        const std::size_t colours = std::size_t{body.at(0)} + 1;
        if (body.size() != 1 + 3 * colours + pixels) return {};
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* c = &body.at(1 + 3 * body.at(1 + 3 * colours + i));
            out.push_back(std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]);
        }
        return out;
    }

private:
    z_stream z_{};
    bool open_ = false;
};

// The expected side of the comparison: row by row, with the fourth byte masked off because the
// palette carries only three.
std::vector<std::uint32_t> pixels_of(const Pixels& p, const PixelRect& r) {
    std::vector<std::uint32_t> out;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) out.push_back(p.data[static_cast<std::size_t>(y) * p.width + x] & 0xffffff);
    }
    return out;
}

TEST(PaletteDeflater, EachPartInflatesToItsRectAndALetterSentAgainCostsLess) {
    Pixels screen(200, 40);
    for (int i = 0; i < 8; ++i) draw_letter(screen, 9 * i, 0, static_cast<unsigned>(i));
    for (int i = 0; i < 8; ++i) draw_letter(screen, 9 * i, 20, static_cast<unsigned>(i));  // the same line again
    PaletteDeflater deflater;
    Viewer viewer;
    std::vector<std::size_t> sizes;
    for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < 8; ++i) {
            const PixelRect cell{9 * i, 20 * line, 18, 19};  // the letter and the cell beside it
            const auto part = deflater.encode(screen.image(), cell);
            ASSERT_TRUE(part);
            EXPECT_EQ((*part)[0], line == 0 && i == 0 ? PaletteDeflater::kStartsStream : 0);
            EXPECT_EQ(viewer.inflate_part(*part, 18 * 19), pixels_of(screen, cell)) << line << " " << i;
            sizes.push_back(part->size());
        }
    }
    // Entries 0 to 7 are the first line and 8 to 15 the second, so each pair compares the same
    // picture.
    for (int i = 1; i < 8; ++i) EXPECT_LT(sizes[8 + i], sizes[i]) << "letter " << i << " sent again";
}

TEST(PaletteDeflater, RefusesLargeOrColourfulRectsWithoutTouchingTheStream) {
    Pixels screen(128, 128);
    for (int y = 0; y < 17; ++y) {
        // The multiplier is odd, so the low 24 bits differ for each of the 289 products.
        for (int x = 0; x < 17; ++x) screen.at(x, y) = static_cast<std::uint32_t>(y * 17 + x) * 0x010203;  // 289 colours
    }
    PaletteDeflater deflater;
    EXPECT_FALSE(deflater.encode(screen.image(), {0, 0, 17, 17})) << "more than 256 colours";
    // These rows lie below the coloured block and hold one colour, so only the size can cause the
    // refusal.
    EXPECT_FALSE(deflater.encode(screen.image(), {0, 20, 65, 64})) << "more than 64 x 64 pixels";
    // Exactly 256 colours, the most a palette can hold.
    const auto part = deflater.encode(screen.image(), {0, 0, 16, 16});
    ASSERT_TRUE(part);
    EXPECT_EQ((*part)[0], PaletteDeflater::kStartsStream) << "the refusals began nothing";
    Viewer viewer;
    EXPECT_EQ(viewer.inflate_part(*part, 256), pixels_of(screen, {0, 0, 16, 16}));
}

// A viewer that joins, or one that lost a part, begins again where the host restarts.
TEST(PaletteDeflater, AfterARestartANewInflaterReadsTheNextPart) {
    Pixels screen(64, 20);
    draw_letter(screen, 0, 0, 1);
    PaletteDeflater deflater;
    Viewer first;
    ASSERT_TRUE(deflater.encode(screen.image(), {0, 0, 9, 17}));
    const auto cont = deflater.encode(screen.image(), {0, 0, 9, 17});
    ASSERT_TRUE(cont);
    // This part lacks the start flag, so the new viewer has no initialised inflater and inflate()
    // reports an error.
    EXPECT_TRUE(Viewer().inflate_part(*cont, 9 * 17).empty()) << "a part in the middle reads only with what came before";

    deflater.restart();
    const auto part = deflater.encode(screen.image(), {0, 0, 9, 17});
    ASSERT_TRUE(part);
    EXPECT_EQ((*part)[0], PaletteDeflater::kStartsStream);
    EXPECT_EQ(Viewer().inflate_part(*part, 9 * 17), pixels_of(screen, {0, 0, 9, 17}));
}

}  // namespace
}  // namespace quillfen
