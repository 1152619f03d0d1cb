/*
 * Collects file uploads chunk by chunk in temporary files and puts each finished one in place with
 * a rename. Chunk 0 creates an entry in the map, keyed by the absolute target path; later chunks
 * find that entry and must carry the index it expects next. The last chunk copies permissions,
 * flushes, renames and then erases the entry. A failure while writing or replacing removes both
 * the entry and its temporary file, so the sender has to begin again at chunk 0.
 */
#include "core/file_manager/upload_set.hpp"

#include "core/file_manager/remote_file_manager.hpp"
#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <random>

namespace quillfen {
namespace {

namespace fs = std::filesystem;

// Falls back to EIO when errno is 0, since a zero code would test as success and append would miss
// a short write.
std::error_code last_error() { return {errno ? errno : EIO, std::generic_category()}; }

// A hidden name beside the target that says what it belongs to, short enough for any file
// system's name limit whatever the target's name.
std::string temporary_name(const std::string& target_name, std::uint64_t random) {
    // The whole name stays within 125 bytes: a dot, 100 kept bytes, 8 for ".upload-" and 16 hex
    // digits.
    constexpr std::size_t kKeptNameBytes = 100;
    std::string kept = target_name.substr(0, kKeptNameBytes);
    if (kept.size() < target_name.size()) {
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) kept.pop_back();
        // The loop above removed trailing continuation bytes and this removes their lead byte, so
        // a cut never leaves half a UTF-8 character; a whole multi-byte character ending at the
        // cut goes too.
        if (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0x80)) kept.pop_back();
    }
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    return "." + kept + ".upload-" + suffix;
}

// Creates a new, empty file beside `target`; never opens one that exists.
fs::path create_temporary_beside(const fs::path& target) {
    std::random_device source;
    std::mt19937_64 random(source());
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path candidate = target.parent_path() / temporary_name(target.filename().string(), random());
        if (std::FILE* file = open_file(candidate, "wbx")) {
            if (std::fclose(file) != 0) throw FileAccessError(last_error(), candidate);
            return candidate;
        }
        // Only a name collision is worth another random name; other errors are reported at once,
        // under the target's name rather than the temporary one.
        if (errno != EEXIST) throw FileAccessError(last_error(), target);
    }
    throw FileAccessError(std::make_error_code(std::errc::file_exists), target);
}

// Opens and closes the file for each chunk, so unfinished uploads hold no open handles between
// calls. Bytes land at the end of the file, which is why the caller must enforce chunk order. An
// empty chunk writes nothing and succeeds.
void append(const fs::path& file, std::span<const std::uint8_t> bytes, const fs::path& target) {
    std::FILE* out = open_file(file, "ab");
    if (!out) throw FileAccessError(last_error(), target);
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), out);
    // Read before fclose, which may overwrite errno; the throw waits until after the close so that
    // the handle is released.
    const std::error_code write_error = written == bytes.size() ? std::error_code() : last_error();
    // A full disk may only show when the buffered bytes are written out at the close.
    const int closed = std::fclose(out);
    if (write_error) throw FileAccessError(write_error, target);
    if (closed != 0) throw FileAccessError(last_error(), target);
}

// The finished file takes the place of the target, keeping the old file's permissions.
void replace_target(const fs::path& temporary, const fs::path& target) {
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    // A failure to copy permissions does not stop the upload, because the rename below sets ec
    // anew.
    if (!ec && fs::is_regular_file(old)) fs::permissions(temporary, old.permissions(), ec);
    try {
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on incomplete contents.
        flush_file_to_disk(temporary);
    } catch (const std::system_error& e) {
        throw FileAccessError(e.code(), target);
    }
    fs::rename(temporary, target, ec);
    if (ec) throw FileAccessError(ec, target);
}

}  // namespace

UploadSet::~UploadSet() { abandon_all(); }

void UploadSet::write_file_chunk(const std::string& target_path, std::uint64_t chunk_index,
                                 std::span<const std::uint8_t> chunk_bytes, bool is_last) {
    if (target_path.empty()) throw FileAccessError("No file path given.");
    const fs::path target = fs::absolute(target_path);
    const std::string key = target.string();

    auto found = uploads_.find(key);
    if (chunk_index == 0) {
        // Dropped before the limit is checked, so restarting one of 16 unfinished uploads leaves
        // 15 and is accepted.
        if (found != uploads_.end()) abandon(key);
        if (uploads_.size() >= MAX_UNFINISHED_UPLOADS) {
            throw FileAccessError("Too many unfinished uploads: " + std::to_string(MAX_UNFINISHED_UPLOADS) +
                                  " at most.");
        }
        // If start throws, nothing has been added to the map.
        found = uploads_.emplace(key, start(target)).first;
    } else if (found == uploads_.end()) {
        throw FileAccessError("Chunk " + std::to_string(chunk_index) + " of '" + key + "' came without chunk 0.");
    } else if (found->second.next_index != chunk_index) {
        // Copied first because abandon destroys the entry that holds it.
        const std::uint64_t expected = found->second.next_index;
        abandon(key);
        throw FileAccessError("Chunk " + std::to_string(chunk_index) + " of '" + key + "' came where chunk " +
                              std::to_string(expected) + " was expected.");
    }

    Upload& upload = found->second;
    try {
        append(upload.temporary, chunk_bytes, upload.target);
        ++upload.next_index;
        if (is_last) {
            replace_target(upload.temporary, upload.target);
            // The rename has already consumed the temporary file, so only the entry is left to
            // drop.
            uploads_.erase(found);
        }
    } catch (...) {
        abandon(key);
        throw;
    }
}

UploadSet::Upload UploadSet::start(const fs::path& target) {
    std::error_code ec;
    // The upload goes to the file a symbolic link at the target names, as writing to it would.
    fs::path resolved = target;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        // Renaming onto the link itself would replace the link and leave the file it names
        // untouched.
        resolved = fs::weakly_canonical(target, ec);
        if (ec) throw FileAccessError(ec, target);
    }
    if (resolved.has_parent_path()) fs::create_directories(resolved.parent_path(), ec);
    if (ec) throw FileAccessError(ec, target);
    // Checked at chunk 0, so the sender learns of it before sending the rest of the file.
    if (fs::is_directory(resolved, ec)) throw FileAccessError(std::make_error_code(std::errc::is_a_directory), target);
    // A temporary file in the target's own directory lets the final rename avoid crossing file
    // systems.
    return {resolved, create_temporary_beside(resolved), 0};
}

void UploadSet::abandon(const std::string& key) {
    const auto found = uploads_.find(key);
    if (found == uploads_.end()) return;
    std::error_code ignored;
    fs::remove(found->second.temporary, ignored);
    uploads_.erase(found);
}

void UploadSet::abandon_all() {
    std::error_code ignored;
    for (const auto& [key, upload] : uploads_) fs::remove(upload.temporary, ignored);
    uploads_.clear();
}

}  // namespace quillfen
