#include "core/capture/quality_preset.hpp"

#include <array>
#include <utility>

namespace quillfen {

std::optional<QualityPreset> find_quality_preset(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, QualityPreset>, 3> kPresets{{
        {"high", {1.0, 85, 45}},
        {"balanced", {0.85, 70, 30}},
        {"fast", {0.65, 55, 25}},
    }};
    for (const auto& [preset_name, preset] : kPresets) {
        if (preset_name == name) return preset;
    }
    return std::nullopt;
}

}  // namespace quillfen
