#pragma once

#include "app/http_exchange.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillfen {

// Where the browser pages lie: index.html and viewer.html in the templates directory, what
// they load below the static directory.
struct PageFiles {
    std::filesystem::path templates_dir;
    std::filesystem::path static_dir;
};

// The page directories below the program's base directory: src/ui/templates and src/ui/static.
PageFiles page_files_under(const std::filesystem::path& base_dir);

// The content type for a file name's extension; application/octet-stream when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

// GET "/" (index.html), "/viewer" (viewer.html) and "/static/<path>" (a file below the static
// directory, subdirectories included): the file, 404 when it is missing, 403 for a name that
// would lead out of its directory; each with the content security policy of its page. nullopt
// for any other request.
std::optional<HttpAnswer> serve_page(const PageFiles& pages, const HttpRequest& request);

}  // namespace quillfen
