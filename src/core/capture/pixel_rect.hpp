#pragma once

#include <algorithm>
#include <vector>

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

// The parts of `a` outside `cut`, as at most four rectangles that do not overlap: the rows above
// and below it, then the columns beside it.
inline std::vector<PixelRect> parts_outside(const PixelRect& a, const PixelRect& cut) {
    if (!overlaps(a, cut)) return {a};
    std::vector<PixelRect> parts;
    const int top = std::max(a.y, cut.y), bottom = std::min(a.y + a.height, cut.y + cut.height);
    if (cut.y > a.y) parts.push_back({a.x, a.y, a.width, cut.y - a.y});
    if (bottom < a.y + a.height) parts.push_back({a.x, bottom, a.width, a.y + a.height - bottom});
    if (cut.x > a.x) parts.push_back({a.x, top, cut.x - a.x, bottom - top});
    if (cut.x + cut.width < a.x + a.width) parts.push_back({cut.x + cut.width, top, a.x + a.width - cut.x - cut.width, bottom - top});
    return parts;
}

}  // namespace quillfen
