#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillfen {

// Whether a request may reach the local server at all. Other web pages in the user's browser
// must not drive the control API: a Host other than 127.0.0.1:{port} or localhost:{port}
// (DNS rebinding) is refused, and so is a state-changing request (any method but GET and
// HEAD) whose Origin is another site's, "null" included. Requests without an Origin (the
// native window, command-line clients) pass.
bool is_request_allowed(std::string_view method, std::string_view host, std::optional<std::string_view> origin,
                        std::uint16_t port);

}  // namespace quillfen
