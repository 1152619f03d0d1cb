#include "core/capture/scroll_finder.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace quillfen {
namespace {

// Rows of the area whose shift is looked for. Each costs a compare against every row of
// `before` in reach, most of which fail at their first bytes.
constexpr int kSampleRows = 12;
// Samples that must agree on a shift before the rows are compared in full: one row of text can
// recur anywhere on a screen.
constexpr int kMinVotes = 2;

class RowView {
public:
    RowView(const ScreenImage& image, const PixelRect& area)
        : image_(image), left_(static_cast<std::ptrdiff_t>(area.x) * 4), bytes_(static_cast<std::size_t>(area.width) * 4) {}
    const std::uint8_t* operator[](int y) const { return image_.pixels + static_cast<std::ptrdiff_t>(y) * image_.stride + left_; }
    std::size_t bytes() const { return bytes_; }

private:
    const ScreenImage& image_;
    std::ptrdiff_t left_;
    std::size_t bytes_;
};

bool same(const RowView& a, int ya, const RowView& b, int yb) { return std::memcmp(a[ya], b[yb], a.bytes()) == 0; }

// A row of one colour matches every other such row and says nothing about a shift.
bool is_flat(const RowView& rows, int y) {
    return rows.bytes() <= 4 || std::memcmp(rows[y], rows[y] + 4, rows.bytes() - 4) == 0;
}

// Where a row first differs from its own first pixel: rows of a screen often share a long flat
// margin, and comparing there first rejects almost every other row at once.
std::size_t first_detail(const RowView& rows, int y) {
    const std::uint8_t* row = rows[y];
    std::size_t at = 4;
    while (at + 4 <= rows.bytes() && std::memcmp(row, row + at, 4) == 0) at += 4;
    return at;
}

// Shifts (source row minus row) that the sampled rows of `area` agree on, most votes first. The
// source rows are looked for inside the area: what a window scrolls stays in the window, and
// the area is where the screen changed.
std::vector<int> candidate_shifts(const RowView& now, const RowView& before, const PixelRect& area) {
    std::map<int, int> votes;
    const int step = std::max(1, area.height / kSampleRows);
    const int end = area.y + area.height;
    for (int y = area.y + step / 2; y < end; y += step) {
        if (same(now, y, before, y) || is_flat(now, y)) continue;
        const std::size_t detail = std::min(first_detail(now, y), now.bytes() - 4);
        for (int source = area.y; source < end; ++source) {
            if (source == y || std::memcmp(now[y] + detail, before[source] + detail, 4) != 0) continue;
            if (same(now, y, before, source)) ++votes[source - y];
        }
    }
    std::vector<std::pair<int, int>> ranked;
    for (const auto& [shift, count] : votes) {
        if (count >= kMinVotes) ranked.emplace_back(count, shift);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::vector<int> shifts;
    for (const auto& entry : ranked) shifts.push_back(entry.second);
    return shifts;
}

// The longest run of rows of `area` that equal `before` shifted by `shift`, as {first, count}.
std::pair<int, int> longest_match(const RowView& now, const RowView& before, const PixelRect& area, int height, int shift) {
    std::pair<int, int> best{0, 0};
    int run_start = -1;
    const int end = area.y + area.height;
    for (int y = area.y; y <= end; ++y) {
        const bool match = y < end && y + shift >= 0 && y + shift < height && same(now, y, before, y + shift);
        if (match && run_start < 0) run_start = y;
        if (!match && run_start >= 0) {
            if (y - run_start > best.second) best = {run_start, y - run_start};
            run_start = -1;
        }
    }
    return best;
}

}  // namespace

std::optional<ScrollCopy> find_vertical_scroll(const ScreenImage& now, const ScreenImage& before, const PixelRect& area) {
    if (area.height < kMinScrollRows || area.width < 1) return std::nullopt;
    const RowView now_rows(now, area), before_rows(before, area);
    std::optional<ScrollCopy> best;
    // The two likeliest shifts are enough: a scroll moves one band by one distance.
    const std::vector<int> shifts = candidate_shifts(now_rows, before_rows, area);
    for (std::size_t i = 0; i < std::min<std::size_t>(shifts.size(), 2); ++i) {
        const auto [first, count] = longest_match(now_rows, before_rows, area, now.height, shifts[i]);
        if (count < kMinScrollRows || (best && count <= best->destination.height)) continue;
        best = ScrollCopy{PixelRect{area.x, first, area.width, count}, first + shifts[i]};
    }
    return best;
}

}  // namespace quillfen
