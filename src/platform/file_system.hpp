#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace quillfen {

// What the file manager needs of the file system beyond the standard library.

// An entry's own status: a symbolic link is described as the link itself, not followed.
struct EntryStatus {
    bool is_dir = false;
    std::uint64_t size = 0;     // bytes
    std::int64_t modified = 0;  // last modification, whole seconds since the epoch (fractions dropped)
};

// The status of `path` without following a symbolic link; nullopt when the entry has vanished
// or access to it is denied. Throws std::system_error on any other failure.
std::optional<EntryStatus> entry_status(const std::filesystem::path& path);

// std::fopen for a path in the system's own encoding (UTF-16 on Windows). `mode` as fopen's,
// "x" included (create only when missing). nullptr with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Flushes what has been written to `file` to the disk, so that a rename over another file
// cannot leave an empty file after a crash. Throws std::system_error.
void flush_file_to_disk(const std::filesystem::path& file);

}  // namespace quillfen
