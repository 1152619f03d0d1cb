#pragma once

#include <string>
#include <string_view>

namespace quillfen {

// `utf8` decoded and lower-cased by Unicode's full lower-case mapping (not only ASCII, no
// locale rules), as code points, for ordering names code point by code point. A byte that is
// not part of valid UTF-8 becomes U+DC80 to U+DCFF, as the system's own name decoding does,
// so such names still sort, and apart from all others.
std::u32string lower_case_code_points(std::string_view utf8);

}  // namespace quillfen
