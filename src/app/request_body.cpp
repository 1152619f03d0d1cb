/*
 * Turns the text of an API request's body into a JSON object.
 */
#include "app/request_body.hpp"

namespace quillfen {

Json request_object(std::string_view body) {
    std::optional<Json> value = parse_json_within_depth(body, MAX_BODY_DEPTH);
    // Tested before the type, so 0 gives {} while 5 throws.
    if (!value || !is_on(*value)) return Json::object();
    if (!value->is_object()) throw std::invalid_argument("request body is not a JSON object");
    return std::move(*value);
}

}  // namespace quillfen
