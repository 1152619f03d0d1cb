#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

namespace quillfen {

// At most this many uploads of one connection may be unfinished at a time: each holds a
// temporary file on the host's disk.
inline constexpr std::size_t MAX_UNFINISHED_UPLOADS = 16;

// The uploads of one viewer connection. Each upload writes its chunks to a temporary file
// beside the target, which replaces the target only once the last chunk has been written, so
// an upload that breaks off leaves the old file as it was. One thread at a time.
class UploadSet {
public:
    UploadSet() = default;
    // Removes the temporary files of unfinished uploads.
    ~UploadSet();
    UploadSet(const UploadSet&) = delete;
    UploadSet& operator=(const UploadSet&) = delete;

    // Writes one chunk for `target_path`, a path as `requested_path` checked it (made absolute;
    // missing directories above it are created). Chunk 0 starts the upload, also over an unfinished one to the same path;
    // chunks after it must come in order. With `is_last` the written file replaces the target.
    // Throws FileAccessError with the reason; a failed upload is dropped with its temporary file.
    void write_file_chunk(const std::string& target_path, std::uint64_t chunk_index,
                          std::span<const std::uint8_t> chunk_bytes, bool is_last);

    // Drops every unfinished upload and removes its temporary file: the connection has ended.
    void abandon_all();

    std::size_t unfinished() const { return uploads_.size(); }

private:
    struct Upload {
        std::filesystem::path target;
        std::filesystem::path temporary;
        std::uint64_t next_index = 0;
    };

    Upload start(const std::filesystem::path& target);
    void abandon(const std::string& key);

    std::map<std::string, Upload> uploads_;  // by absolute target path
};

}  // namespace quillfen
