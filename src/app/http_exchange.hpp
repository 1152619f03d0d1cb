#pragma once

#include "base/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

// One request as the routes see it, free of the HTTP library: the path already
// percent-decoded, the query split into its parameters (decoded, in the order sent).
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;

    // The first value of query parameter `name`, or `fallback` when it is absent.
    std::string query_value(std::string_view name, std::string fallback = {}) const;
};

// The content security policy of an answer that is data, not a page: a browser that opens it
// runs and loads nothing, and no other site may frame it.
inline constexpr std::string_view DATA_CONTENT_POLICY = "default-src 'none'; frame-ancestors 'self'";

// One answer: a status with a body held in memory, or a file sent from disk.
struct HttpAnswer {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::filesystem::path file;  // sent instead of body when not empty
    std::string content_policy{DATA_CONTENT_POLICY};  // its Content-Security-Policy

    // A JSON object with content type "application/json".
    static HttpAnswer json(const Json& object, unsigned status = 200);
    // {"error": message} with the given status.
    static HttpAnswer error(unsigned status, std::string_view message);
};

}  // namespace quillfen
