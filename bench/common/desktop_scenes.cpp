/*
 * Draws made-up desktop pictures with libgd and hands them out as plain pixel arrays. Each scene
 * paints a true-colour canvas from back to front, with text set through FreeType, and copies the
 * result into a Picture at the end. What varies within a scene comes from a small generator with a
 * fixed seed, so the same size and fonts give the same picture on each run. Cropping works on
 * finished pictures and needs no gd.
 */
#include "common/desktop_scenes.hpp"

#include <gd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillfen::bench {

namespace {

constexpr const char* kMonoFont = "DejaVu Sans Mono";
constexpr const char* kSansFont = "DejaVu Sans";
constexpr double kTerminalPoints = 10.5;
constexpr int kCellHeight = 17;

using Image = std::unique_ptr<gdImage, decltype(&gdImageDestroy)>;

// The returned pointer frees the canvas, also when drawing text on it throws.
Image new_image(int width, int height) {
    Image image(gdImageCreateTrueColor(width, height), &gdImageDestroy);
    if (!image) throw std::runtime_error("cannot make a picture");
    // Fontconfig names, so the scenes do not depend on where fonts are installed.
    gdFTUseFontConfig(1);
    return image;
}

// Returns the x after the text.
int draw_text(gdImage* image, const std::string& text, int colour, const char* font, double points, int x, int baseline,
              bool antialiased) {
    int box[8];
    // gd takes a negative colour number as a request for no antialiasing. Black is 0 and has no
    // negative, so it would still be smoothed.
    char* error = gdImageStringFT(image, box, antialiased ? colour : -colour, const_cast<char*>(font), points, 0.0, x,
                                  baseline, const_cast<char*>(text.c_str()));
    if (error) throw std::runtime_error(std::string("cannot draw text: ") + error);
    // The box holds the text's corners as x, y pairs from the lower left on, so index 2 is the x
    // of the lower right corner.
    return box[2];
}

Picture to_picture(gdImage* image) {
    Picture picture{gdImageSX(image), gdImageSY(image), {}};
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // gd keeps the alpha value above the three colour bytes; the mask removes it, leaving
            // 0x00RRGGBB.
            picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = static_cast<std::uint32_t>(gdImageTrueColorPixel(image, x, y)) & 0xffffffu;
        }
    }
    return picture;
}

// A xorshift step. The state must not start at zero, which would give zero for ever; a state of 1
// becomes 270369.
std::uint32_t next_random(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Both end rows are included: the first gets the top colour, the last the bottom one. Each channel
// is mixed alone, so red going from 232 to 196 over 30 steps is 214 at step 15. The span is at
// least 1, so a single row does not divide by zero.
void vertical_gradient(gdImage* image, int x0, int y0, int x1, int y1, int top, int bottom) {
    for (int y = y0; y <= y1; ++y) {
        const int span = std::max(1, y1 - y0);
        auto mix = [&](int shift) {
            const int a = (top >> shift) & 0xff;
            const int b = (bottom >> shift) & 0xff;
            return a + (b - a) * (y - y0) / span;
        };
        gdImageLine(image, x0, y, x1, y, gdTrueColor(mix(16), mix(8), mix(0)));
    }
}

}  // namespace

Picture terminal_screen(int width, int height, bool antialiased) {
    static const char* const kWords[] = {
        "ls", "-la", "drwxr-xr-x", "src/", "build/", "main.cpp", "CMakeLists.txt", "git", "status", "modified:",
        "return", "std::vector<int>", "0x7ffd", "#include", "const", "auto", "for", "(int i = 0;", "}", "make",
        "[100%]", "Linking", "CXX", "executable", "error:", "warning:", "./run.sh", "cat", "README.md", "grep",
    };
    Image image = new_image(width, height);
    gdImageFilledRectangle(image.get(), 0, 0, width - 1, height - 1, gdTrueColor(0x1e, 0x1e, 0x1e));
    // The light grey stands here three times out of six, so about half the words are plain.
    const int colours[] = {gdTrueColor(0xd4, 0xd4, 0xd4), gdTrueColor(0xd4, 0xd4, 0xd4), gdTrueColor(0xd4, 0xd4, 0xd4),
                           gdTrueColor(0x6a, 0x99, 0x55), gdTrueColor(0x56, 0x9c, 0xd6), gdTrueColor(0xce, 0x91, 0x78)};
    std::uint32_t state = 0x2545f491u;
    // Text lines are 17 pixels apart, with baselines at 13, 30, 47 and so on; a height of 1080
    // holds 63 of them.
    for (int baseline = kCellHeight - 4; baseline < height; baseline += kCellHeight) {
        // Prompt lines, full lines and short lines, as a busy shell shows them.
        const int words = static_cast<int>(next_random(state) % 18);
        int x = 4;
        if (next_random(state) % 4 == 0) x = draw_text(image.get(), "user@host:~/quillfen$", colours[3], kMonoFont, kTerminalPoints, x, baseline, antialiased);
        // Stops 200 pixels before the right edge to leave room for the last word. A picture 204
        // pixels wide or less gets no words, at most prompts.
        for (int i = 0; i < words && x < width - 200; ++i) {
            // The word is drawn from the generator in a statement of its own. Picking word and
            // colour within one call would leave their order to the compiler, and the picture
            // could differ.
            const std::string word = std::string(" ") + kWords[next_random(state) % std::size(kWords)];
            x = draw_text(image.get(), word, colours[next_random(state) % std::size(colours)], kMonoFont, kTerminalPoints, x, baseline,
                          antialiased);
        }
    }
    return to_picture(image.get());
}

// Uses the background, text colour, font and size of the terminal scene, so the glyphs look as
// they do there. Text wider than the rectangle is cut off at its edge.
Picture typed_glyphs(const char* text, int width, int height, bool antialiased) {
    Image image = new_image(width, height);
    gdImageFilledRectangle(image.get(), 0, 0, width - 1, height - 1, gdTrueColor(0x1e, 0x1e, 0x1e));
    draw_text(image.get(), text, gdTrueColor(0xd4, 0xd4, 0xd4), kMonoFont, kTerminalPoints, 1, height - 3, antialiased);
    return to_picture(image.get());
}

Picture ui_screen(int width, int height) {
    Image image = new_image(width, height);
    vertical_gradient(image.get(), 0, 0, width - 1, height - 1, 0x2b5f8c, 0x8fb8d8);
    std::uint32_t state = 0x1b873593u;
    for (int window = 0; window < 6; ++window) {
        const int w = 420 + static_cast<int>(next_random(state) % 500);
        const int h = 260 + static_cast<int>(next_random(state) % 400);
        // The lower bound of 1 keeps the remainder defined when the window is larger than the
        // picture; the window then starts at 0 and gd clips it. The 40 rows taken off the height
        // keep windows above the bar at the bottom: with a height of 1080 and a window of 500, the
        // window ends at row 1039 or higher and the bar starts at 1044.
        const int x = static_cast<int>(next_random(state) % static_cast<std::uint32_t>(std::max(1, width - w)));
        const int y = static_cast<int>(next_random(state) % static_cast<std::uint32_t>(std::max(1, height - h - 40)));
        // In gd 0 is opaque and 127 fully transparent. The outermost outline has 124 and the
        // innermost 104, so the shadow darkens towards the window.
        for (int shadow = 6; shadow > 0; --shadow) {
            gdImageRectangle(image.get(), x - shadow, y - shadow, x + w + shadow, y + h + shadow,
                             gdTrueColorAlpha(0, 0, 0, 100 + shadow * 4));
        }
        gdImageFilledRectangle(image.get(), x, y, x + w, y + h, gdTrueColor(0xf3, 0xf3, 0xf3));
        vertical_gradient(image.get(), x, y, x + w, y + 30, 0xe8e8ee, 0xc4c6d0);
        draw_text(image.get(), "Document " + std::to_string(window + 1) + " - Editor", gdTrueColor(0x20, 0x20, 0x20), kSansFont, 10, x + 12,
                  y + 20, true);
        // The last rows stay free for the buttons: a window 260 high gets 8 lines, the lowest with
        // its baseline at 214, and its buttons begin at 220.
        for (int row = 0; y + 50 + row * 22 < y + h - 50; ++row) {
            draw_text(image.get(), row % 3 ? "The quick brown fox jumps over the lazy dog, 0123456789." : "Settings and preferences",
                      gdTrueColor(0x30, 0x30, 0x30), kSansFont, 9.5, x + 16, y + 60 + row * 22, true);
        }
        for (int button = 0; button < 3; ++button) {
            // Buttons are placed from the right edge leftwards, 100 pixels apart, so the first
            // one, "OK", is the rightmost.
            const int bx = x + w - 100 * (button + 1);
            vertical_gradient(image.get(), bx, y + h - 40, bx + 88, y + h - 12, 0x5a9be0, 0x2f6fb8);
            draw_text(image.get(), button ? "Cancel" : "OK", gdTrueColor(0xff, 0xff, 0xff), kSansFont, 9.5, bx + 24, y + h - 21, true);
        }
    }
    vertical_gradient(image.get(), 0, height - 36, width - 1, height - 1, 0x3a3a40, 0x202024);
    draw_text(image.get(), "Activities    Files    Terminal    Browser          14:02", gdTrueColor(0xee, 0xee, 0xee), kSansFont, 10, 12,
              height - 13, true);
    return to_picture(image.get());
}

// The rectangle must lie inside the picture. Rows are packed, so a part reaching past the right
// edge would pick up pixels from the start of the next row.
Picture crop(const Picture& picture, int x, int y, int width, int height) {
    Picture part{width, height, {}};
    part.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = y; row < y + height; ++row) {
        const auto* line = picture.pixels.data() + static_cast<std::size_t>(row) * picture.width;
        part.pixels.insert(part.pixels.end(), line + x, line + x + width);
    }
    return part;
}

}  // namespace quillfen::bench
