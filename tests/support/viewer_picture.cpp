/*
 * Decodes the frames and region updates a host sends and paints them into one picture held in
 * memory, which can then be compared with a real screen. Whole frames and images go through the
 * same steps: check the size, decode into a Decoded of bounded size, stretch that over the target
 * area. Copy rects skip decoding and move pixels already in the picture. The picture and the
 * deflate stream of palette rects both carry over from one update to the next, so updates have to
 * be drawn in the order they were sent. Input that cannot be drawn ends in a StreamError.
 */
#include "support/viewer_picture.hpp"

#include "core/capture/region_update.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillfen::testing {

namespace {

// Clears the top byte, which holds alpha after a PNG or WebP decode and filler after a JPEG one,
// so that stored words can be compared as plain 0x00RRGGBB values.
constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

// Runs before the picture is resized, so a bad size in the input cannot cause a huge allocation:
// at 8192 x 8192 and four bytes a pixel the picture takes 256 MiB at most.
void check_picture_size(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
        throw StreamError("picture size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
    }
}

// Pairs of rects of one update that cover the same pixels; updates with very many rects are not
// looked at (the count of pairs grows with the square).
std::string text_of(const PixelRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

// Images that share pixels; copies, drawn first, may lie under an image.
void find_overlaps(const std::vector<EncodedRect>& rects, UpdateShape& shape) {
    constexpr std::size_t kMostRectsChecked = 512;
    // Past the limit the shape keeps its zero count, so zero pairs proves that nothing overlaps
    // only for updates of up to 512 rects. At 512 the loops compare at most 512 * 511 / 2 = 130816
    // pairs.
    if (rects.size() > kMostRectsChecked) return;
    int& pairs = shape.overlapping_pairs;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].format == ImageFormat::copy) continue;
        const PixelRect& a = rects[i].area;
        // Starting at i + 1 counts each pair once and never pairs a rect with itself; three images
        // that all share a pixel give three pairs.
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            if (rects[j].format == ImageFormat::copy) continue;
            const PixelRect& b = rects[j].area;
            if (overlaps(a, b)) {
                if (pairs++ == 0) shape.first_overlap = text_of(a) + " & " + text_of(b);
            }
        }
    }
}

// The decoders call this with the size from the image's own header, before they allocate pixels.
// Smaller than the area is fine, since stretch() enlarges it; larger in either direction is an
// error.
void check_image_fits(int width, int height, int max_width, int max_height) {
    if (width < 1 || height < 1 || width > max_width || height > max_height) {
        throw StreamError("image of " + std::to_string(width) + " x " + std::to_string(height) + " for an area of " +
                          std::to_string(max_width) + " x " + std::to_string(max_height));
    }
}

}  // namespace

ViewerPicture::ViewerPicture() : jpeg_decompressor_(tjInitDecompress()) {
    if (!jpeg_decompressor_) throw std::runtime_error("cannot start a JPEG decoder");
}

// One raw deflate stream (the negative window bits mean no zlib header or checksum, with a 32 KiB
// window). zlib's internal state points back at its z_stream, so the object must not be copied or
// moved; the unique_ptr that holds it keeps its address fixed.
struct ViewerPicture::Inflater {
    z_stream z{};
    Inflater() {
        if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("cannot start an inflater");
    }
    ~Inflater() { inflateEnd(&z); }
};

// Defined here rather than in the header because destroying inflater_ needs the complete Inflater
// type.
ViewerPicture::~ViewerPicture() { tjDestroy(jpeg_decompressor_); }

void ViewerPicture::resize(int width, int height) {
    // With an unchanged size the old pixels stay, which region updates depend on: they repaint
    // only parts of the picture. A new size starts again from black.
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

void ViewerPicture::draw_frame(std::span<const std::uint8_t> jpeg, int picture_width, int picture_height) {
    check_picture_size(picture_width, picture_height);
    // Decoding comes before resize(), so a JPEG that does not decode leaves the previous picture
    // and its size untouched.
    const Decoded frame = decode_jpeg(jpeg, picture_width, picture_height);
    resize(picture_width, picture_height);
    stretch(frame, 0, 0, picture_width, picture_height);
}

UpdateShape ViewerPicture::draw_update(std::span<const std::uint8_t> payload) {
    const auto update = RegionUpdatePayload::read(payload);
    if (!update) throw StreamError("malformed update payload");
    check_picture_size(update->picture_width, update->picture_height);
    resize(update->picture_width, update->picture_height);
    UpdateShape shape;
    shape.rects = static_cast<int>(update->rects.size());
    bool image_drawn = false;
    for (const EncodedRect& rect : update->rects) {
        const PixelRect& a = rect.area;
        const auto format = static_cast<std::size_t>(rect.format);
        // The format is used as an index into the per-format arrays, so it has to be checked
        // before the first count.
        if (format >= shape.rects_by_format.size()) throw StreamError("rect of unknown format " + std::to_string(format));
        ++shape.rects_by_format[format];
        shape.image_bytes_by_format[format] += rect.bytes.size();
        const auto area = static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
        // Copies count here too, and pixels covered by two rects count twice, so the sum may
        // exceed the size of the picture.
        shape.area_pixels += area;
        if (rect.format == ImageFormat::copy) {
            // A copy after an image would read a picture the host did not mean.
            if (image_drawn) throw StreamError("a copy rect after an image");
            copy_within(copy_source(rect), a);
            continue;
        }
        // Set before decoding and never cleared within the update: from here on a copy rect is
        // refused, because its source could already have been painted over.
        image_drawn = true;
        // Palette rects take a separate path because they share one deflate stream and must be
        // inflated in order, while the other image formats decode independently of each other.
        const Decoded image = rect.format == ImageFormat::deflated_palette ? inflate_palette(rect.bytes, a.width, a.height)
                                                                           : decode(rect.format, rect.bytes, a.width, a.height);
        stretch(image, a.x, a.y, a.width, a.height);
        // Compares the decoded size with the area, so a JPEG sent at 50 x 50 for a 100 x 100 area
        // adds nothing, and one sent at 100 x 100 adds 10000.
        if (rect.format == ImageFormat::jpeg && image.width == a.width && image.height == a.height) shape.full_size_jpeg_pixels += area;
    }
    find_overlaps(update->rects, shape);
    return shape;
}

ViewerPicture::Decoded ViewerPicture::decode(ImageFormat format, std::span<const std::uint8_t> bytes, int max_width,
                                             int max_height) {
    // draw_update() handles copy and palette rects itself, so they have no decoder here and fall
    // through to the throw, as does a value outside the enum.
    switch (format) {
        case ImageFormat::jpeg: return decode_jpeg(bytes, max_width, max_height);
        case ImageFormat::png: return decode_png(bytes, max_width, max_height);
        case ImageFormat::webp: return decode_webp(bytes, max_width, max_height);
        case ImageFormat::copy:
        case ImageFormat::deflated_palette: break;
    }
    throw StreamError("rect of unknown format");
}

ViewerPicture::Decoded ViewerPicture::decode_jpeg(std::span<const std::uint8_t> bytes, int max_width, int max_height) {
    Decoded image;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());  // turbojpeg's 2.x API takes no const
    const auto size = static_cast<unsigned long>(bytes.size());
    // Only the header is read at first: its width and height are checked and then decide how much
    // memory the full decode gets.
    if (tjDecompressHeader3(jpeg_decompressor_, data, size, &image.width, &image.height, &subsampling, &colorspace) != 0) {
        throw StreamError(std::string("JPEG header: ") + tjGetErrorStr2(jpeg_decompressor_));
    }
    check_image_fits(image.width, image.height, max_width, max_height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // The pitch of 0 means rows packed without padding, which matches the pixel vector. BGRX bytes
    // read as little-endian words give 0xRRGGBB below the filler byte.
    if (tjDecompress2(jpeg_decompressor_, data, size, reinterpret_cast<unsigned char*>(image.pixels.data()), image.width,
                      0, image.height, TJPF_BGRX, TJFLAG_FASTDCT) != 0) {
        throw StreamError(std::string("JPEG: ") + tjGetErrorStr2(jpeg_decompressor_));
    }
    return image;
}

ViewerPicture::Decoded ViewerPicture::decode_png(std::span<const std::uint8_t> bytes, int max_width, int max_height) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    // libpng checks the version field at the start of a read, so it has to be set after the memset
    // and before the call below.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        throw StreamError(std::string("PNG header: ") + png.message);
    }
    Decoded image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // The same test as check_image_fits(), made first because that function throws and the read
    // state libpng allocated has to be freed before then. The call inside the block then always
    // throws.
    if (image.width > max_width || image.height > max_height || image.width < 1 || image.height < 1) {
        png_image_free(&png);
        check_image_fits(image.width, image.height, max_width, max_height);
    }
    png.format = PNG_FORMAT_BGRA;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // A row stride of 0 means packed rows. libpng releases its read state in this call whether it
    // succeeds or fails, so neither way out needs png_image_free().
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        throw StreamError(std::string("PNG: ") + png.message);
    }
    return image;
}

ViewerPicture::Decoded ViewerPicture::decode_webp(std::span<const std::uint8_t> bytes, int max_width, int max_height) {
    Decoded image;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &image.width, &image.height)) throw StreamError("WebP header unreadable");
    check_image_fits(image.width, image.height, max_width, max_height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // The stride is in bytes, four a pixel; multiplied by the height it tells the decoder the
    // exact size of the buffer it may fill.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), reinterpret_cast<std::uint8_t*>(image.pixels.data()),
                            stride * static_cast<std::size_t>(image.height), static_cast<int>(stride))) {
        throw StreamError("WebP does not decode");
    }
    return image;
}

long long ViewerPicture::pixels_differing(const ScreenImage& screen, int tolerance) const {
    if (screen.width != width_ || screen.height != height_) return static_cast<long long>(screen.width) * screen.height;
    long long differing = 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const std::uint8_t* a = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.stride + x * 4;
            const std::uint32_t b = at(x, y);
            for (int c = 0; c < 3; ++c) {
                // Byte c of the screen pixel is compared with bits 8c to 8c + 7 of the word: blue,
                // green, then red. The fourth byte is ignored, and the break counts a pixel once
                // however many channels differ.
                if (std::abs(a[c] - static_cast<int>((b >> (8 * c)) & 0xff)) > tolerance) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return differing;
}

// The target area must lie within the picture, as the rows are written without a bounds check. An
// image of the same size as the area is copied pixel for pixel.
void ViewerPicture::stretch(const Decoded& image, int left, int top, int width, int height) {
    std::vector<int> source_x(static_cast<std::size_t>(width));
    // Columns are worked out once and reused for each row. Rounding down keeps the index below
    // image.width: for an image 3 wide over an area 8 wide, x = 2 reads column 0, x = 3 column 1
    // and x = 7 column 2. The 64-bit product cannot overflow.
    for (int x = 0; x < width; ++x) source_x[x] = static_cast<int>(static_cast<std::int64_t>(x) * image.width / width);
    for (int y = 0; y < height; ++y) {
        const int source_y = static_cast<int>(static_cast<std::int64_t>(y) * image.height / height);
        const std::uint32_t* from = image.pixels.data() + static_cast<std::size_t>(source_y) * image.width;
        std::uint32_t* to = pixels_.data() + static_cast<std::size_t>(top + y) * width_ + left;
        for (int x = 0; x < width; ++x) to[x] = from[source_x[x]] & kRgbMask;
    }
}

// Source and destination may overlap, as when a window scrolls by less than its height.
void ViewerPicture::copy_within(const PixelRect& source, const PixelRect& destination) {
    // The whole source is saved before anything is written, so the order of the rows does not
    // matter when the areas overlap. The size comes from the source; the destination gives only
    // the top left corner.
    std::vector<std::uint32_t> band(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
    for (int y = 0; y < source.height; ++y) {
        const auto from = pixels_.begin() + static_cast<std::ptrdiff_t>(source.y + y) * width_ + source.x;
        std::copy(from, from + source.width, band.begin() + static_cast<std::ptrdiff_t>(y) * source.width);
    }
    for (int y = 0; y < source.height; ++y) {
        const auto from = band.begin() + static_cast<std::ptrdiff_t>(y) * source.width;
        std::copy(from, from + source.width, pixels_.begin() + static_cast<std::ptrdiff_t>(destination.y + y) * width_ + destination.x);
    }
}

// The part inflated in the stream the host keeps for the whole region stream: a palette, then
// an index per pixel of the area.
ViewerPicture::Decoded ViewerPicture::inflate_palette(std::span<const std::uint8_t> part, int width, int height) {
    if (part.empty()) throw StreamError("an empty deflated palette rect");
    // Bit 0 of the first byte marks the start of a new stream. Without it, inflation goes on with
    // the history of earlier palette rects, so skipping one would break those after it.
    if (part[0] & 1) inflater_ = std::make_unique<Inflater>();
    if (!inflater_) throw StreamError("a deflated palette rect before its stream began");
    std::vector<std::uint8_t> input(part.begin() + 1, part.end());
    // These four bytes are the empty stored block that ends a deflate sync flush. The part arrives
    // without them, and putting them back lets inflate() deliver all the output of this part and
    // stop at a byte boundary.
    input.insert(input.end(), {0x00, 0x00, 0xff, 0xff});
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> body(1 + 3 * 256 + pixels + 1);  // one byte more shows a body too long
    z_stream& z = inflater_->z;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = body.data();
    z.avail_out = static_cast<uInt>(body.size());
    const int result = inflate(&z, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only means that no more progress was possible; leftover input and the size check
    // below tell whether the part was whole. Z_STREAM_END is refused, as the stream has to go on
    // for later rects.
    if ((result != Z_OK && result != Z_BUF_ERROR) || z.avail_in != 0) throw StreamError("a deflated palette rect does not inflate");
    const std::size_t size = body.size() - z.avail_out;
    // The first byte holds the number of colours less one, so 0 to 255 stands for 1 to 256. Two
    // colours for a 4 x 3 area need 1 + 3 * 2 + 12 = 19 bytes, and any other size is refused.
    const std::size_t colours = size > 0 ? std::size_t{body[0]} + 1 : 0;
    if (size != 1 + 3 * colours + pixels) throw StreamError("a deflated palette rect of the wrong size");
    Decoded image{width, height, std::vector<std::uint32_t>(pixels)};
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t index = body[1 + 3 * colours + i];
        if (index >= colours) throw StreamError("a palette index past the palette");
        const std::uint8_t* c = &body[1 + 3 * index];
        // Palette entries are three bytes in the order red, green, blue, unlike the BGRX layout
        // the other decoders write.
        image.pixels[i] = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    }
    return image;
}

}  // namespace quillfen::testing
