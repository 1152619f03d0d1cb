/*
 * Turns the feature names in a viewer's packet into flags, passing over names it does not match
 * and throwing on malformed data.
 */
#include "network/host_session/viewer_features.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillfen {

ViewerFeatures ViewerFeatures::from_packet(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("packet data is not an object");
    const auto names = data.find("features");
    if (names == data.end() || !names->is_array()) throw std::invalid_argument("viewer features are not a list");
    ViewerFeatures features;
    const std::size_t count = std::min(names->size(), kMaxNames);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& name = (*names)[i];
        // Comparing the Json value itself with text is false for a number or an object, so entries
        // need no type check first.
        if (name == "privacy_screen_state") features.privacy_screen_state = true;
        if (name == "screen_regions") features.screen_regions = true;
        if (name == "screen_copies") features.screen_copies = true;
        if (name == "screen_deflate") features.screen_deflate = true;
    }
    return features;
}

}  // namespace quillfen
