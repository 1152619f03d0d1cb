#pragma once

#include <filesystem>
#include <string_view>

namespace quillfen {

// Files that belong to the user alone: directories are created 0700 and files 0600.
// Each function throws std::system_error naming the operation and the path on failure.

// Creates `dir`, and any missing parents, unless it exists; an existing one is left as it is.
void create_private_directory(const std::filesystem::path& dir);

// Replaces `file` with `content` so that a crash or a full disk leaves the old or the new
// content, never a mix: a temporary file beside it is written, flushed to disk and renamed
// over `file`.
void replace_file_atomically(const std::filesystem::path& file, std::string_view content);

// Appends `content` to `file`, creating it when missing.
void append_to_private_file(const std::filesystem::path& file, std::string_view content);

// Creates `file` holding `content`; false, and nothing written, when it already exists.
bool create_private_file_exclusively(const std::filesystem::path& file, std::string_view content);

}  // namespace quillfen
