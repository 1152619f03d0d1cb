/*
 * Lists drives and directories as JSON and reads files chunk by chunk. list_directory checks the
 * requested path, normalises it, looks at its status, reads and sorts the entries, and answers bad
 * paths and system errors with a listing that carries an error. FileChunkReader works lazily
 * instead: its first next() opens the file, later calls read on, and failures are thrown as
 * FileAccessError.
 */
#include "core/file_manager/remote_file_manager.hpp"

#include "core/file_manager/unicode_lower.hpp"
#include "platform/file_system.hpp"

#include <algorithm>
#include <cerrno>

namespace quillfen {
namespace {

namespace fs = std::filesystem;

Json directory_entry(const std::string& name, const std::string& path, bool is_dir, std::uint64_t size,
                     std::int64_t modified) {
    return {{"name", name}, {"path", path}, {"is_dir", is_dir}, {"size", size}, {"modified", modified}};
}

Json listing(const std::string& current_path, const std::string& parent_path, Json entries) {
    return {{"current_path", current_path}, {"parent_path", parent_path}, {"entries", std::move(entries)}};
}

// An error has the same keys as a listing, with no entries, so current_path and parent_path can
// still be used to go on.
Json listing_error(const std::string& error, const std::string& current_path, const std::string& parent_path) {
    return {{"error", error}, {"current_path", current_path}, {"parent_path", parent_path}, {"entries", Json::array()}};
}

// Absolute, with "." and ".." resolved and no separator at the end (except a root's own).
fs::path normalised_absolute(const std::string& path) {
    // This works on the text alone and follows no links: /srv/a/../b/ becomes /srv/b/, which has
    // no file name, so its parent /srv/b is taken. A plain / equals its root path and stays.
    fs::path result = fs::absolute(path).lexically_normal();
    if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

struct ListedEntry {
    Json entry;
    bool is_dir;
    std::u32string sort_key;
};

// Reads the directory; entries that vanished or deny their status are left out. Throws
// fs::filesystem_error (the directory) or std::system_error (an entry) on other failures.
std::vector<ListedEntry> read_entries(const fs::path& directory) {
    std::vector<ListedEntry> listed;
    std::error_code ec;
    // Failing to open or advance makes the iterator equal to end, so the loop just stops and the
    // check of ec after it is what reports the error.
    for (fs::directory_iterator it(directory, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::optional<EntryStatus> status = entry_status(it->path());
        if (!status) continue;
        const std::string path = (directory / name).string();
        listed.push_back({directory_entry(name, path, status->is_dir, status->is_dir ? 0 : status->size,
                                          status->modified),
                          status->is_dir, lower_case_code_points(name)});
    }
    if (ec) throw fs::filesystem_error("cannot read directory", directory, ec);
    return listed;
}

}  // namespace

FileAccessError::FileAccessError(std::error_code code, const fs::path& path)
    : std::runtime_error(code.message() + ": '" + path.string() + "'") {}

std::string requested_path(const Json& value) {
    // A null path becomes empty, which list_directory answers with the drives.
    if (value.is_null()) return {};
    if (!value.is_string()) throw InvalidPathError("Path must be text.");
    const std::string& path = value.get_ref<const std::string&>();
    if (path.find('\0') != std::string::npos) throw InvalidPathError("Path must not contain a NUL character.");
    return path;
}

RemoteFileManager::RemoteFileManager(LogicalDriveMask logical_drives) : logical_drives_(std::move(logical_drives)) {}

Json RemoteFileManager::get_drives() const {
    Json drives = Json::array();
    if (!logical_drives_) {
        drives.push_back(directory_entry("Root (/)", "/", true, 0, 0));
        return drives;
    }
    const std::uint32_t mask = logical_drives_();
    for (int bit = 0; bit < 26; ++bit) {
        // Bit 0 stands for A and bit 25 for Z, so a mask of 12, bits 2 and 3, lists C and D.
        if ((mask & (1u << bit)) == 0) continue;
        const std::string letter(1, static_cast<char>('A' + bit));
        drives.push_back(directory_entry("Local Disk (" + letter + ":)", letter + ":\\", true, 0, 0));
    }
    return drives;
}

Json RemoteFileManager::list_directory(const Json& target_path) const {
    std::string requested;
    try {
        requested = requested_path(target_path);
    } catch (const InvalidPathError& e) {
        return listing_error(e.what(), "", "");
    }
    if (requested.empty() || requested == "drives") return listing("", "", get_drives());

    std::string current;
    std::string parent;
    try {
        const fs::path path = normalised_absolute(requested);
        current = path.string();
        // A root is its own parent. Going up from one leads to the word drives, which brings the
        // list of drives.
        const bool is_root = path.parent_path() == path;
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // This check comes first because ec is set for it too, and the next test would report the
        // path as missing.
        if (ec == std::errc::permission_denied) {
            parent = is_root ? "drives" : path.parent_path().string();
            return listing_error("Access Denied: Permission error reading directory.", current, parent);
        }
        if (ec || !fs::exists(status)) {
            return listing_error("Path '" + current + "' does not exist.", current,
                                 is_root ? "" : path.parent_path().string());
        }
        parent = is_root ? "drives" : path.parent_path().string();
        // A viewer clicking a file must get an answer, not lose its connection.
        if (!fs::is_directory(status)) {
            return listing_error("Path '" + current + "' is not a directory.", current, parent);
        }

        std::vector<ListedEntry> listed;
        try {
            listed = read_entries(path);
        } catch (const fs::filesystem_error& e) {
            // Other errors go on to the outer handler, which names the path and the system's
            // message.
            if (e.code() != std::errc::permission_denied) throw;
            return listing_error("Access Denied: Permission error reading directory.", current, parent);
        }
        // Equal keys keep the order in which the system listed them.
        std::stable_sort(listed.begin(), listed.end(), [](const ListedEntry& a, const ListedEntry& b) {
            // Directories come first, then names by their lower-case code points: a directory Zoo
            // stands before a file apple, and a file Banana after it.
            if (a.is_dir != b.is_dir) return a.is_dir;
            return a.sort_key < b.sort_key;
        });
        Json entries = Json::array();
        for (auto& item : listed) entries.push_back(std::move(item.entry));
        return listing(current, parent, std::move(entries));
    } catch (const std::system_error& e) {
        return listing_error("Cannot read directory '" + current + "': " + e.code().message() + ".", current, parent);
    }
}

FileChunkReader RemoteFileManager::read_file_chunks(const std::string& file_path) const {
    return FileChunkReader(file_path);
}

FileChunkReader::FileChunkReader(fs::path file_path) : path_(std::move(file_path)) {}

void FileChunkReader::open() {
    if (path_.empty()) throw FileAccessError(std::make_error_code(std::errc::no_such_file_or_directory), path_);
    path_ = fs::absolute(path_);
    std::error_code ec;
    size_ = fs::file_size(path_, ec);
    if (ec) throw FileAccessError(ec, path_);
    // Rounds up, with at least one chunk: CHUNK_SIZE + 1 bytes give 2, and an empty file gives 1,
    // which matches the single empty chunk next() returns for it.
    total_ = std::max<std::uint64_t>(1, (size_ + CHUNK_SIZE - 1) / CHUNK_SIZE);
    file_.reset(open_file(path_, "rb"));
    if (!file_) throw FileAccessError(std::error_code(errno, std::generic_category()), path_);
}

std::optional<ChunkRecord> FileChunkReader::next() {
    if (finished_) return std::nullopt;
    if (!file_) open();
    ChunkRecord chunk{next_index_, total_, std::vector<std::uint8_t>(CHUNK_SIZE), size_};
    const std::size_t read = std::fread(chunk.bytes.data(), 1, CHUNK_SIZE, file_.get());
    // A short read alone is not a failure, since the last chunk may be short; ferror tells a fault
    // from the end of the file.
    if (read < CHUNK_SIZE && std::ferror(file_.get())) {
        finished_ = true;
        throw FileAccessError(std::error_code(errno ? errno : EIO, std::generic_category()), path_);
    }
    chunk.bytes.resize(read);
    // A file of exactly two chunks gives two full reads, then a third of 0 bytes that ends the
    // sequence.
    if (read == 0) {
        finished_ = true;
        file_.reset();
        // Only an empty file is sent as one empty chunk.
        if (next_index_ > 0) return std::nullopt;
    }
    ++next_index_;
    return chunk;
}

}  // namespace quillfen
