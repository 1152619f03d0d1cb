#include "app/page_routes.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace quillfen {
namespace {

constexpr std::string_view kStaticPrefix = "/static/";

// The pages load only their own files and talk only to their own server; nothing inline runs.
// The viewer also opens a WebSocket to whatever relay its user names. Only the pages' own
// origin may frame them.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
constexpr std::string_view kViewerPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'self'";

HttpAnswer with_policy(HttpAnswer answer, std::string_view policy) {
    answer.content_policy = policy;
    return answer;
}

// A file below `dir` for the request's relative `name`: the file when it exists, 404 when it
// does not, 403 when the name climbs out of `dir` (by "..", an absolute path, or a link that
// leads elsewhere).
HttpAnswer serve_file_below(const fs::path& dir, std::string_view name) {
    // Split by hand: a name segment of ".." or a backslash is refused before the file system
    // sees it, whatever it would resolve to.
    fs::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const std::string_view segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == ".." || segment.find('\\') != std::string_view::npos) return HttpAnswer::error(403, "Forbidden");
        if (!segment.empty() && segment != ".") relative /= fs::path(std::string(segment));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (relative.empty()) return HttpAnswer::error(404, "Not found");

    std::error_code ec;
    const fs::path root = fs::canonical(dir, ec);
    if (ec) return HttpAnswer::error(404, "Not found");
    const fs::path file = fs::canonical(root / relative, ec);
    if (ec) return HttpAnswer::error(404, "Not found");
    const auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root_end != root.end()) return HttpAnswer::error(403, "Forbidden");
    if (!fs::is_regular_file(file, ec)) return HttpAnswer::error(404, "Not found");
    return {200, std::string(content_type_for(file)), {}, file};
}

}  // namespace

PageFiles page_files_under(const fs::path& base_dir) {
    return {base_dir / "src" / "ui" / "templates", base_dir / "src" / "ui" / "static"};
}

std::string_view content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
    }};
    std::string extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == extension) return type;
    }
    return "application/octet-stream";
}

std::optional<HttpAnswer> serve_page(const PageFiles& pages, const HttpRequest& request) {
    if (request.method != "GET") return std::nullopt;
    if (request.path == "/") return with_policy(serve_file_below(pages.templates_dir, "index.html"), kPagePolicy);
    if (request.path == "/viewer") return with_policy(serve_file_below(pages.templates_dir, "viewer.html"), kViewerPolicy);
    if (request.path.starts_with(kStaticPrefix)) {
        const std::string_view name = std::string_view(request.path).substr(kStaticPrefix.size());
        return with_policy(serve_file_below(pages.static_dir, name), kPagePolicy);
    }
    return std::nullopt;
}

}  // namespace quillfen
