#pragma once

#include <cstdint>
#include <vector>

namespace quillfen::bench {

// A picture of 0x00RRGGBB pixels, rows packed (BGRX bytes in memory on this machine).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// A terminal full of shell output: light and a few coloured words on a dark background,
// DejaVu Sans Mono at the size terminals use. `antialiased` false draws one-colour glyphs.
// Throws std::runtime_error when the font cannot be drawn.
Picture terminal_screen(int width, int height, bool antialiased = true);

// `text` as typed into a terminal, alone in a `width` x `height` rectangle: what a tight
// rectangle around freshly typed glyphs holds.
Picture typed_glyphs(const char* text, int width, int height, bool antialiased);

// A desktop of windows with gradient title bars, buttons and labels on a gradient wallpaper.
Picture ui_screen(int width, int height);

// The `width` x `height` part of `picture` at (`x`, `y`).
Picture crop(const Picture& picture, int x, int y, int width, int height);

}  // namespace quillfen::bench
