#pragma once

#include "base/ascii_text.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// Which web pages may open a WebSocket to a server. Browsers name the page's origin in every
// handshake, so a page of another site cannot pass for an allowed one; programs send no Origin
// and are not a browser page's to decide on. Origins compare as browsers write them
// ("http://127.0.0.1:7890"), without regard to case.
struct OriginPolicy {
    std::vector<std::string> allowed;

    bool allows(std::string_view origin) const {
        return std::any_of(allowed.begin(), allowed.end(),
                           [origin](const std::string& entry) { return equals_ignoring_case(entry, origin); });
    }
};

}  // namespace quillfen
