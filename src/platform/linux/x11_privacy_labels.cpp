/*
 * Draws a centred title and two lines beneath it in an X window with Xft. The constructor acquires
 * the fonts, two colours and the drawing context once; draw() only measures and paints with them,
 * so it can be repeated for each repaint or new size. If the title font lacks the padlock, a
 * second font is sought for that one character. Constructor, destructor and draw() each take the
 * Xft mutex themselves, so callers must not hold it.
 */
#include "platform/linux/x11_privacy_labels.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace quillfen {
namespace {

constexpr FcChar32 kPadlock = 0x1F512;
constexpr std::string_view kPadlockText = "\U0001F512";
constexpr std::string_view kTitleText = " Remote Support in Progress";
constexpr std::string_view kTitleWithoutPadlock = "Remote Support in Progress";
// draw() reserves room for exactly two of these when it centres the block, so a third line needs a
// change there as well.
constexpr std::string_view kBodyLines[] = {"Host screen is blanked for client privacy.",
                                           "Press ESC to dismiss privacy mode."};
constexpr int kSpaceBelowTitle = 10;

// Segoe UI where it is installed (as on the Windows host), else the system's sans-serif.
constexpr char kTitleFont[] = "Segoe UI,DejaVu Sans,sans-serif:size=24:weight=bold";
constexpr char kBodyFont[] = "Segoe UI,DejaVu Sans,sans-serif:size=14";

const FcChar8* utf8(std::string_view text) { return reinterpret_cast<const FcChar8*>(text.data()); }

// The advance rather than the inked width, so that the space opening the title text counts and
// pieces drawn one after another line up.
int advance(Display* display, XftFont* font, std::string_view text) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, utf8(text), static_cast<int>(text.size()), &extents);
    return extents.xOff;
}

// A 24-point font that has the padlock, or nullptr. Colour (bitmap emoji) fonts are left
// out: Xft cannot scale them to a size of our choosing.
XftFont* open_padlock_font(Display* display, int screen) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:size=24"));
    if (!pattern) return nullptr;
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, kPadlock);
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    // The pattern holds its own reference to the set.
    FcCharSetDestroy(charset);
    FcPatternAddBool(pattern, FC_COLOR, FcFalse);
    FcResult result = FcResultNoMatch;
    FcPattern* match = XftFontMatch(display, screen, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;
    XftFont* font = XftFontOpenPattern(display, match);  // owns `match` from here on success
    if (!font) {
        FcPatternDestroy(match);
        return nullptr;
    }
    // Matching returns the nearest font, which may still lack the glyph.
    if (!XftCharExists(display, font, kPadlock)) {
        XftFontClose(display, font);
        return nullptr;
    }
    return font;
}

}  // namespace

std::mutex& xft_mutex() {
    static std::mutex mutex;
    return mutex;
}

X11PrivacyLabels::X11PrivacyLabels(Display* display, int screen, Drawable window)
    : display_(display), visual_(DefaultVisual(display, screen)), colormap_(DefaultColormap(display, screen)) {
    std::lock_guard lock(xft_mutex());
    title_font_ = XftFontOpenName(display, screen, kTitleFont);
    body_font_ = XftFontOpenName(display, screen, kBodyFont);
    if (title_font_ && XftCharExists(display, title_font_, kPadlock)) {
        has_padlock_ = true;
    } else if (title_font_) {
        padlock_font_ = open_padlock_font(display, screen);
        has_padlock_ = padlock_font_ != nullptr;
    }
    white_allocated_ = XftColorAllocName(display, visual_, colormap_, "#FFFFFF", &white_);
    slate_allocated_ = XftColorAllocName(display, visual_, colormap_, "#94A3B8", &slate_);
    draw_ = XftDrawCreate(display, window, visual_, colormap_);
    // A throwing constructor gets no destructor call, so what was acquired is released by hand,
    // under the lock already held. A missing padlock font is not an error.
    if (!title_font_ || !body_font_ || !white_allocated_ || !slate_allocated_ || !draw_) {
        _release();
        throw std::runtime_error("no font or colour for the privacy screen's labels");
    }
}

X11PrivacyLabels::~X11PrivacyLabels() {
    std::lock_guard lock(xft_mutex());
    _release();
}

// The caller holds xft_mutex(), which is not recursive. Copes with a partly built object: only
// what was acquired is given back.
void X11PrivacyLabels::_release() {
    if (draw_) XftDrawDestroy(draw_);
    if (white_allocated_) XftColorFree(display_, visual_, colormap_, &white_);
    if (slate_allocated_) XftColorFree(display_, visual_, colormap_, &slate_);
    for (XftFont* font : {title_font_, padlock_font_, body_font_}) {
        if (font) XftFontClose(display_, font);
    }
    draw_ = nullptr;
    title_font_ = padlock_font_ = body_font_ = nullptr;
    white_allocated_ = slate_allocated_ = false;
}

void X11PrivacyLabels::draw(int width, int height) {
    std::lock_guard lock(xft_mutex());
    // Meaningful only with has_padlock_ set; then it is the separate font or, without one, the
    // title font.
    XftFont* padlock_font = padlock_font_ ? padlock_font_ : title_font_;
    const std::string_view title_text = has_padlock_ ? kTitleText : kTitleWithoutPadlock;

    // The title line: the padlock (maybe from another font), then the words, on one baseline.
    const int padlock_width = has_padlock_ ? advance(display_, padlock_font, kPadlockText) : 0;
    const int title_width = padlock_width + advance(display_, title_font_, title_text);
    int title_ascent = title_font_->ascent;
    int title_descent = title_font_->descent;
    // Two fonts may share the line, so it takes the larger ascent and the larger descent.
    if (has_padlock_) {
        title_ascent = std::max(title_ascent, padlock_font->ascent);
        title_descent = std::max(title_descent, padlock_font->descent);
    }
    const int body_line_height = body_font_->ascent + body_font_->descent;
    // With ascent 30, descent 8 and body lines of 20 this is 30 + 8 + 10 + 40 = 88; in a window
    // 1080 high the block starts at 540 - 44 = 496 and the title's baseline is at 526.
    const int block_height = title_ascent + title_descent + kSpaceBelowTitle + body_line_height * 2;

    // The block of both labels is centred on the window's centre; each line within it too.
    const int top = height / 2 - block_height / 2;
    int x = width / 2 - title_width / 2;
    const int title_baseline = top + title_ascent;
    if (has_padlock_) {
        XftDrawStringUtf8(draw_, &white_, padlock_font, x, title_baseline, utf8(kPadlockText),
                          static_cast<int>(kPadlockText.size()));
        x += padlock_width;
    }
    XftDrawStringUtf8(draw_, &white_, title_font_, x, title_baseline, utf8(title_text),
                      static_cast<int>(title_text.size()));

    // Xft places text by its baseline, hence the ascent added to the line's upper edge: in the
    // same example, with a body ascent of 16, 496 + 30 + 8 + 10 + 16 = 560, then 580.
    int baseline = top + title_ascent + title_descent + kSpaceBelowTitle + body_font_->ascent;
    for (std::string_view line : kBodyLines) {
        const int line_x = width / 2 - advance(display_, body_font_, line) / 2;
        XftDrawStringUtf8(draw_, &slate_, body_font_, line_x, baseline, utf8(line), static_cast<int>(line.size()));
        baseline += body_line_height;
    }
}

}  // namespace quillfen
