#pragma once

#include "base/json.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace quillfen {

// Containers nested deeper than this in a request body make it unreadable as JSON.
inline constexpr std::size_t MAX_BODY_DEPTH = 32;

// The body of an API request as a JSON object. A missing body, one that is not readable as
// JSON, and a JSON value that is off (null, false, 0, "", []) count as {}; any other value
// that is not an object throws std::invalid_argument, which fails the request.
Json request_object(std::string_view body);

}  // namespace quillfen
