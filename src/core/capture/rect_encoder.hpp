#pragma once

#include "core/capture/bgrx_scaler.hpp"
#include "core/capture/jpeg_encoder.hpp"
#include "core/capture/lossless_encoder.hpp"
#include "core/capture/palette_deflater.hpp"
#include "core/capture/region_update.hpp"

namespace quillfen {

// Encodes rectangles of a picture for a region update: exactly where that is cheap (small
// areas, text and flat colours), as JPEG where it is not.
class RectEncoder {
public:
    // Areas of at most this many pixels are always sent exactly: a JPEG's tables alone would
    // outweigh them.
    static constexpr long long kSmallArea = 64 * 64;
    // Areas of at most this many colours are sent exactly: text and flat surfaces compress
    // well without loss and would blur as JPEG.
    static constexpr int kFewColours = 256;
    // The preset's scale is applied only to JPEGs at least this large on both sides.
    static constexpr int kMinScaledSide = 128;

    // `area` of `picture` exactly.
    EncodedRect exact(const ScreenImage& picture, const PixelRect& area);

    // Whether small rects of few colours go in the viewer's deflate stream (it asked for that);
    // either way the stream starts anew.
    void use_palette_stream(bool on) {
        palette_stream_ = on;
        deflater_.restart();
    }
    // What was sent may not have reached the viewer: its deflate stream starts anew.
    void restart_palette_stream() { deflater_.restart(); }

    // JPEG areas of at least this many pixels go as two bands, encoded at once on this thread
    // and one other: a whole changed screen reaches the viewer some milliseconds sooner.
    static constexpr long long kTwoBandArea = 512 * 512;

    // `area` of `picture` for a change, appended to `out`: exactly when it is small or of few
    // colours, otherwise as a JPEG of `quality`, shrunk by `scale` when that is below 0.99 and
    // the area is large; a large one as two JPEGs, one above the other.
    void changed(const ScreenImage& picture, const PixelRect& area, int quality, double scale, std::vector<EncodedRect>& out);

private:
    struct JpegBand {
        JpegEncoder jpeg;
        BgrxScaler scaler;
        EncodedRect encode(const ScreenImage& picture, const PixelRect& area, int quality, double scale);
    };

    JpegBand band_;
    JpegBand second_band_;  // used on another thread, at the same time as band_
    LosslessEncoder lossless_;
    PaletteDeflater deflater_;
    bool palette_stream_ = false;
};

// True when `area` of `picture` holds at most `limit` distinct colours.
bool has_few_colours(const ScreenImage& picture, const PixelRect& area, int limit);

// `area` of `picture`, sharing its pixels.
ScreenImage crop(const ScreenImage& picture, const PixelRect& area);

}  // namespace quillfen
