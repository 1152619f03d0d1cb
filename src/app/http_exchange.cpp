#include "app/http_exchange.hpp"

namespace quillfen {

std::string HttpRequest::query_value(std::string_view name, std::string fallback) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return fallback;
}

HttpAnswer HttpAnswer::json(const Json& object, unsigned status) {
    // Invalid UTF-8 (a file name, say) is written as U+FFFD instead of failing the answer.
    return {status, "application/json", object.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
}

HttpAnswer HttpAnswer::error(unsigned status, std::string_view message) {
    return json({{"error", message}}, status);
}

}  // namespace quillfen
