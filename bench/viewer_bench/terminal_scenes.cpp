#include "terminal_scenes.hpp"

#include <algorithm>
#include <array>

namespace quillfen::bench {

namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
// A glyph keeps to the cell's top left 6 x 11 pixels, as a font's glyphs leave room between
// letters and lines; the rest of the cell is lit only by the cursor.
constexpr int kGlyphWidth = 6;
constexpr int kGlyphHeight = 11;
constexpr std::uint32_t kBackground = 0x000000;
constexpr std::uint32_t kInk = 0xC8C8C8;
constexpr std::uint32_t kBlock = 0xF0F0F0;
constexpr int kGlyphs = 94;

std::uint32_t mix(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ (value >> 16);
}

// One of kGlyphs made-up letters: about a third of its pixels inked.
bool inked(int glyph, int x, int y) {
    if (x >= kGlyphWidth || y >= kGlyphHeight) return false;
    return mix(static_cast<std::uint32_t>(glyph * 131 + y * kGlyphWidth + x)) % 3 == 0;
}

// Draws glyph `glyph` (or a blank for -1) into `pixels` (row width `stride`) at cell column `column`.
void draw_cell(std::vector<std::uint32_t>& pixels, int stride, int column, int glyph) {
    for (int y = 0; y < kCellHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
            pixels[static_cast<std::size_t>(y) * stride + column * kCellWidth + x] =
                glyph >= 0 && inked(glyph, x, y) ? kInk : kBackground;
        }
    }
}

// The point in the middle of a cell's part that no glyph inks, as fractions of the screen.
std::pair<double, double> uninked_point(int left, int top, int width, int height) {
    return {(left + kGlyphWidth + 0.5) / width, (top + kGlyphHeight + 2.5) / height};
}

}  // namespace

TerminalScene::TerminalScene(const std::string& display_name, int width, int height, int left, int top,
                             std::chrono::milliseconds interval, std::uint32_t cycle)
    : painter_(display_name), width_(width), height_(height), left_(left), top_(top), interval_(interval), cycle_(cycle) {
    painter_.open_window(0, 0, width, height);
    painter_.fill(0, 0, width, height, kBackground);
    painter_.sync();
}

TypingScene::TypingScene(const std::string& display_name, int width, int height)
    : TerminalScene(display_name, width, height, width / 4, height / 2, std::chrono::milliseconds(100), kCells),
      line_(static_cast<std::size_t>(kCells) * kCellWidth * kCellHeight, kBackground) {
    draw_cursor(0);
    painter_.put(left_, top_, kCells * kCellWidth, line_);
}

void TypingScene::draw_cursor(int cell) {
    for (int y = 0; y < kCellHeight; ++y) {
        std::fill_n(line_.begin() + static_cast<std::ptrdiff_t>(y * kCells * kCellWidth + cell * kCellWidth), kCellWidth, kBlock);
    }
}

void TypingScene::step() {
    const auto requested = std::chrono::steady_clock::now();
    const std::uint32_t number = log_.count() + 1;
    const int cell = static_cast<int>((number - 1) % kCells);
    const int next = static_cast<int>(number % kCells);
    draw_cell(line_, kCells * kCellWidth, cell, static_cast<int>(mix(number) % kGlyphs));
    draw_cursor(next);
    // The whole line in one request: the glyph and the cursor change together, and the line is
    // whole again where a window that covered it left stale pixels. Only the two cells differ
    // from what the screen showed.
    painter_.raise();
    painter_.put(left_, top_, kCells * kCellWidth, line_);
    painter_.sync();
    log_.add(requested);
}

std::vector<std::pair<double, double>> TypingScene::marker_points() const {
    std::vector<std::pair<double, double>> points;
    for (int cell = 0; cell < kCells; ++cell) points.push_back(uninked_point(left_ + cell * kCellWidth, top_, width_, height_));
    return points;
}

std::optional<std::uint32_t> TypingScene::read_marker(const std::vector<double>& brightness) const {
    std::vector<std::uint32_t> lit;
    for (std::size_t cell = 0; cell < brightness.size(); ++cell) {
        if (brightness[cell] > 127) lit.push_back(static_cast<std::uint32_t>(cell));
    }
    if (lit.size() != 1) return std::nullopt;
    return lit[0];
}

ScrollingScene::ScrollingScene(const std::string& display_name, int width, int height)
    : TerminalScene(display_name, width, height, (width - kColumns * kCellWidth) / 2, (height - kLines * kCellHeight) / 2,
                    std::chrono::milliseconds(20), 1u << kMarkerBits) {
    // Lines of 10 to 110 letters in words of 1 to 9, after the number's cells and a space.
    constexpr int kTextLines = 97;
    for (int line = 0; line < kTextLines; ++line) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kColumns) * kCellWidth * kCellHeight, kBackground);
        const int length = 10 + static_cast<int>(mix(line) % 101);
        int word = 0;
        for (int column = kMarkerBits + 1; column < kMarkerBits + 1 + length && column < kColumns; ++column) {
            const std::uint32_t seed = mix(static_cast<std::uint32_t>(line * kColumns + column));
            if (word == 0) word = 1 + static_cast<int>(seed % 9);
            else --word;
            draw_cell(pixels, kColumns * kCellWidth, column, word == 0 ? -1 : static_cast<int>(seed % kGlyphs));
        }
        lines_.push_back(std::move(pixels));
    }
}

void ScrollingScene::step() {
    const auto requested = std::chrono::steady_clock::now();
    const std::uint32_t number = log_.count() + 1;
    const int width = kColumns * kCellWidth;
    const int bottom = top_ + (kLines - 1) * kCellHeight;
    auto line = lines_[number % lines_.size()];
    const std::uint32_t low = number % marker_cycle();
    const std::uint32_t gray = low ^ (low >> 1);
    for (int bit = 0; bit < kMarkerBits; ++bit) {
        for (int y = 0; y < kCellHeight - 1; ++y) {
            for (int x = 0; x < kCellWidth - 1; ++x) {
                line[static_cast<std::size_t>(y) * width + bit * kCellWidth + x] = (gray >> bit) & 1 ? kBlock : kBackground;
            }
        }
    }
    painter_.raise();
    painter_.copy_within(left_, top_ + kCellHeight, width, bottom - top_, left_, top_);
    painter_.put(left_, bottom, width, line);
    painter_.sync();
    log_.add(requested);
}

std::vector<std::pair<double, double>> ScrollingScene::marker_points() const {
    const int bottom = top_ + (kLines - 1) * kCellHeight;
    std::vector<std::pair<double, double>> points;
    for (int bit = 0; bit < kMarkerBits; ++bit) {
        points.emplace_back((left_ + bit * kCellWidth + 3.5) / width_, (bottom + 7.5) / height_);
    }
    return points;
}

std::optional<std::uint32_t> ScrollingScene::read_marker(const std::vector<double>& brightness) const {
    std::uint32_t gray = 0;
    for (int bit = 0; bit < kMarkerBits; ++bit) {
        if (brightness.at(static_cast<std::size_t>(bit)) > 127) gray |= 1u << bit;
    }
    std::uint32_t marker = gray;
    for (std::uint32_t shift = gray >> 1; shift; shift >>= 1) marker ^= shift;
    return marker;
}

}  // namespace quillfen::bench
