#include "app/request_guard.hpp"

#include "base/ascii_text.hpp"

#include <string>

namespace quillfen {
namespace {

// Host names are case-insensitive; the port is compared as written. Taken apart rather than
// built by concatenation, which GCC 12 warns about in Release builds.
bool is_local_authority(std::string_view authority, std::uint16_t port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.substr(colon + 1) != std::to_string(port)) return false;
    const std::string_view name = authority.substr(0, colon);
    return equals_ignoring_case(name, "127.0.0.1") || equals_ignoring_case(name, "localhost");
}

}  // namespace

bool is_request_allowed(std::string_view method, std::string_view host, std::optional<std::string_view> origin,
                        std::uint16_t port) {
    if (!is_local_authority(host, port)) return false;
    if (method == "GET" || method == "HEAD" || !origin) return true;
    constexpr std::string_view scheme = "http://";
    return origin->starts_with(scheme) && is_local_authority(origin->substr(scheme.size()), port);
}

}  // namespace quillfen
