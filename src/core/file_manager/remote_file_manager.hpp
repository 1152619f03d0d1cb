#pragma once

#include "base/json.hpp"
#include "platform/logical_drives.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillfen {

inline constexpr std::size_t CHUNK_SIZE = 65536;

// A path a viewer named that the file system must not be asked about: not text, or text
// holding a NUL character, at which the system would cut the path short.
class InvalidPathError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A file that cannot be read or written; what() is the reason with the path, such as
// "No such file or directory: '/home/ann/report.pdf'".
class FileAccessError : public std::runtime_error {
public:
    FileAccessError(std::error_code code, const std::filesystem::path& path);
    explicit FileAccessError(const std::string& reason) : std::runtime_error(reason) {}
};

// The path a viewer named in a packet: text as it stands, null as "". Throws InvalidPathError.
std::string requested_path(const Json& value);

// One piece of a download.
struct ChunkRecord {
    std::uint64_t index = 0;  // from 0
    std::uint64_t total = 0;  // chunks announced for the file, at least 1
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;  // the file's size when the download started
};

// A file read lazily in CHUNK_SIZE pieces: one chunk is held at a time, so a caller can send
// each before the next is read. The file stays open between chunks and is closed with the reader.
class FileChunkReader {
public:
    explicit FileChunkReader(std::filesystem::path file_path);

    // The next chunk; nullopt after the last. An empty file gives one empty chunk (0 of 1).
    // The total follows the size read at the first call. Throws FileAccessError, the first
    // call also for a missing file.
    std::optional<ChunkRecord> next();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void open();

    std::filesystem::path path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool finished_ = false;
    std::uint64_t next_index_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t size_ = 0;
};

// The host's file system as the viewer and the control page see it: drives, directory
// listings in the shape FILE_LIST_RES carries, and files read in chunks. Holds no state;
// uploads keep theirs in an UploadSet. Any thread.
class RemoteFileManager {
public:
    // `logical_drives` is given on systems with drive letters; without it the one root "/" is
    // the only drive.
    explicit RemoteFileManager(LogicalDriveMask logical_drives = {});

    // Directory entries for the drives: "Local Disk (C:)" at "C:\", or "Root (/)" at "/".
    Json get_drives() const;

    // The listing of `target_path` (text; null, "" and "drives" list the drives): its
    // absolute, normalised path, its parent ("drives" at a root), and its entries with
    // directories first, each group ordered by lower-cased name. A path that is missing,
    // denied, not a directory, unreadable or not usable text gets an error result, never an
    // exception.
    Json list_directory(const Json& target_path) const;

    FileChunkReader read_file_chunks(const std::string& file_path) const;

private:
    LogicalDriveMask logical_drives_;
};

}  // namespace quillfen
