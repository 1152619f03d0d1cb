#pragma once

#include <optional>
#include <string_view>

namespace quillfen {

// What a viewer's quality choice sets on the capture engine.
struct QualityPreset {
    double scale;
    int quality;
    int max_fps;
};

// The preset named "high", "balanced" or "fast"; nullopt for any other name.
std::optional<QualityPreset> find_quality_preset(std::string_view name);

}  // namespace quillfen
