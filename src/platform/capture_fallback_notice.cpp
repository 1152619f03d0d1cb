/*
 * Logs one warning per notice object; later or concurrent calls pass through std::call_once
 * without logging it again.
 */
#include "platform/capture_fallback_notice.hpp"

#include "base/log.hpp"

namespace quillfen {

void CaptureFallbackNotice::log_once() {
    std::call_once(once_, [] {
        Logger("PrivacyOverlay")
            .warning("The privacy screen cannot be kept out of the screen capture here: the viewer sees the black "
                     "privacy screen instead of the desktop while it is on");
    });
}

}  // namespace quillfen
