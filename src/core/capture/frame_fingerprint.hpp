#pragma once

#include "platform/screen_grabber.hpp"

#include <string>

namespace quillfen {

// A cheap change detector: the MD5 digest, as 32 lower-case hex digits, of every 2048th byte
// of the image's pixel bytes (rows packed end to end, stride padding skipped), starting with
// byte 0. Throws std::runtime_error when the digest cannot be computed.
std::string frame_fingerprint(const ScreenImage& image);

}  // namespace quillfen
