#pragma once

#include "base/json.hpp"

namespace quillfen {

// The extensions a paired viewer says it handles, in a VIEWER_FEATURES packet after pairing. A
// viewer that never says so has none and receives only what every viewer receives.
struct ViewerFeatures {
    // Names read from one packet at most: a longer list is read only this far.
    static constexpr std::size_t kMaxNames = 64;

    // PRIVACY_SCREEN_STATE packets: the privacy screen's state now and at each change.
    bool privacy_screen_state = false;
    // SCREEN_UPDATE packets with the changed regions, acknowledged by SCREEN_ACK, in place of
    // SCREEN_FRAMEs.
    bool screen_regions = false;
    // Copy rects in those updates: a scrolled part taken from the viewer's own picture.
    bool screen_copies = false;
    // Small rects of few colours in a deflate stream that lasts the region stream.
    bool screen_deflate = false;

    // From the packet's data, {"features": [name, ...]}. Names this host does not know and
    // entries that are not text are passed over. Throws std::invalid_argument when the data is
    // not an object or its "features" is not a list.
    static ViewerFeatures from_packet(const Json& data);
};

}  // namespace quillfen
