#pragma once

#include <cstdint>
#include <vector>

namespace quillfen::bench {

// A width x height picture of 0x00RRGGBB pixels, rows packed: smooth shapes that move with
// `phase`, plus fine grain, as a photograph has. JPEG finds it about as hard as a real desktop
// photo, unlike a flat colour.
std::vector<std::uint32_t> photo_like(int width, int height, int phase);

}  // namespace quillfen::bench
