/*
 * Draws a line of text straight into a caller's 32-bit image. The text is measured, painted white
 * on black into a temporary bitmap of just that size, and the lit pixels are then written in the
 * wanted colour, so the picture stays visible between the strokes. Empty text does nothing; other
 * failures throw.
 */
#include "platform/builtin_font.hpp"

#include <windows.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

class MemoryDc {
public:
    MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {
        if (!dc_) throw std::runtime_error("cannot create a drawing context for the text");
    }
    ~MemoryDc() { DeleteDC(dc_); }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

}  // namespace

void draw_builtin_text(const ScreenImage& image, int x, int y, std::string_view text, TextColour colour) {
    if (text.empty()) return;
    if (text.size() > 4096) throw std::runtime_error("text too long to draw");
    MemoryDc dc;
    // A stock bitmap font: always there, and drawn without smoothing, so each pixel is ink or not.
    SelectObject(dc.get(), GetStockObject(ANSI_VAR_FONT));
    SIZE extent{};
    if (!GetTextExtentPoint32A(dc.get(), text.data(), static_cast<int>(text.size()), &extent) || extent.cx <= 0) {
        throw std::runtime_error("cannot measure the text");
    }

    // White glyphs on a black 32-bit strip, then every lit pixel is ink in `colour`.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = extent.cx;
    info.bmiHeader.biHeight = -extent.cy;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP strip = CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!strip || !bits) throw std::runtime_error("cannot create an image for the text");
    const HGDIOBJ previous = SelectObject(dc.get(), strip);
    SetBkMode(dc.get(), OPAQUE);
    SetBkColor(dc.get(), RGB(0, 0, 0));
    SetTextColor(dc.get(), RGB(255, 255, 255));
    const bool drawn = TextOutA(dc.get(), 0, 0, text.data(), static_cast<int>(text.size()));
    // GDI may batch its drawing; without this flush the loop could read `bits` before the glyphs
    // are there.
    GdiFlush();

    if (drawn) {
        const auto* ink = static_cast<const std::uint8_t*>(bits);
        auto* pixels = const_cast<std::uint8_t*>(image.pixels);
        for (int row = 0; row < extent.cy; ++row) {
            const int target_y = y + row;
            // Clipping is done pixel by pixel, so x and y may be negative or lie past the image's
            // edge.
            if (target_y < 0 || target_y >= image.height) continue;
            for (int column = 0; column < extent.cx; ++column) {
                const int target_x = x + column;
                if (target_x < 0 || target_x >= image.width) continue;
                // Rows of four-byte pixels need no padding: in a strip 10 wide, row 2, column 3 is
                // at (2 * 10 + 3) * 4 + 1 = 93. That is the green byte; black and white have equal
                // colour bytes, so one is enough.
                if (ink[(static_cast<std::size_t>(row) * extent.cx + column) * 4 + 1] < 128) continue;
                std::uint8_t* p = pixels + target_y * image.stride + target_x * 4;
                p[0] = colour.blue;
                p[1] = colour.green;
                p[2] = colour.red;
                p[3] = 0;
            }
        }
    }
    // A bitmap cannot be deleted while it is selected, so the old one goes back first; a failed
    // draw throws only after this cleanup.
    SelectObject(dc.get(), previous);
    DeleteObject(strip);
    if (!drawn) throw std::runtime_error("cannot draw the text");
}

}  // namespace quillfen
