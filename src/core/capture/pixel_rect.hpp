#pragma once

namespace quillfen {

// A rectangle of a captured picture, in its pixels (never negative, never empty when used).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    long long area() const { return static_cast<long long>(width) * height; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// True when the two share at least one pixel.
inline bool overlaps(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// True when `inner` lies wholly inside `outer`.
inline bool contains(const PixelRect& outer, const PixelRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace quillfen
