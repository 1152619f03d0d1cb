#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

struct RequestTarget {
    std::string path;  // percent-decoded
    std::vector<std::pair<std::string, std::string>> query;  // decoded, "+" as a space
};

// Splits an origin-form request target ("/static/a%20b.css?x=1") into its decoded path and
// query parameters. nullopt for a target that does not start with "/", a broken percent
// escape, or an escaped NUL, which would cut a file name short.
std::optional<RequestTarget> parse_request_target(std::string_view target);

// Percent-decoding; with `plus_is_space`, "+" means a space (query strings). nullopt on a
// broken escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

}  // namespace quillfen
