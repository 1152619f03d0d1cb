/*
 * Gathers candidate directories from the executable's path and the source directory, then returns
 * the first that holds the control page, normalized.
 */
#include "app/base_dir.hpp"

#include <system_error>
#include <vector>

namespace quillfen {
namespace {

bool holds_pages(const std::filesystem::path& dir) {
    // With an error code, a missing or unreadable candidate counts as false instead of throwing,
    // so the search goes on.
    std::error_code error;
    return std::filesystem::is_regular_file(dir / "src" / "ui" / "templates" / "index.html", error);
}

}  // namespace

std::optional<std::filesystem::path> find_base_dir(const std::filesystem::path& executable,
                                                   const std::filesystem::path& source_dir) {
    std::vector<std::filesystem::path> candidates;
    if (!executable.empty()) {
        const auto bin = executable.parent_path();
        candidates.push_back(bin.parent_path() / "share" / "quillfen");
        for (auto dir = bin; !dir.empty(); dir = dir.parent_path()) {
            candidates.push_back(dir);
            // The root is its own parent, so an absolute path would climb forever without this
            // break.
            if (dir == dir.parent_path()) break;
        }
    }
    if (!source_dir.empty()) candidates.push_back(source_dir);
    for (const auto& dir : candidates) {
        if (holds_pages(dir)) return dir.lexically_normal();
    }
    return std::nullopt;
}

}  // namespace quillfen
