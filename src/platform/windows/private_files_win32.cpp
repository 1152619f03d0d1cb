/*
 * Creates directories and writes files through Win32 handles, turning failed calls into thrown
 * std::system_error values that name the path. Replacing a file writes a temporary neighbour and
 * renames it over the target, while exclusive creation writes the target directly; both go through
 * write_durably, which flushes and closes the handle. Appending closes its handle without a flush,
 * so it is cheaper but less durable.
 */
#include "platform/private_files.hpp"

#include "platform/windows/win32_error.hpp"

#include <climits>
#include <string>

// Files below the user's profile inherit its access list, which admits the user alone (and
// the system); so no further rights are set here.
namespace quillfen {
namespace {

namespace fs = std::filesystem;

// The default argument is evaluated at the call, so the error code is taken before the string
// building in here can change it.
[[noreturn]] void fail(std::string_view what, const fs::path& path, DWORD error = GetLastError()) {
    throw last_win32_error(std::string(what) + " " + path.string(), error);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Reports the failure that the destructor would drop. The handle is marked invalid even then,
    // so that the destructor does not close it a second time.
    bool close() {
        const bool closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

void write_all(HANDLE file, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        // WriteFile takes a 32-bit length, so long content goes in pieces: 3221225472 bytes become
        // one write of 2147483647 and one of 1073741825.
        const DWORD step = content.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), step, &written, nullptr)) fail("cannot write", path);
        // Advances by what was written rather than by what was asked, so a short write is
        // continued.
        content.remove_prefix(written);
    }
}

void write_durably(FileHandle& file, std::string_view content, const fs::path& path) {
    write_all(file.get(), content, path);
    if (!FlushFileBuffers(file.get())) fail("cannot flush", path);
    // The handle was opened without sharing, so a rename of the file would be refused while it is
    // open.
    if (!file.close()) fail("cannot close", path);
}

// A bare "notes.txt" has no parent path and yields ".", while "a/notes.txt" yields "a".
fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

}  // namespace

void create_private_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw std::system_error(error, "cannot create directory " + dir.string());
    if (!fs::is_directory(dir, error)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), "cannot create directory " + dir.string());
    }
}

void replace_file_atomically(const fs::path& file, std::string_view content) {
    // Staying in the target's directory keeps the rename on one volume. In process 12 and thread
    // 34, "notes.txt" becomes "notes.txt.12.34.tmp", so concurrent writers do not share a
    // temporary file.
    const fs::path temp = directory_of(file) / (file.filename().wstring() + L"." +
                                                std::to_wstring(GetCurrentProcessId()) + L"." +
                                                std::to_wstring(GetCurrentThreadId()) + L".tmp");
    FileHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) fail("cannot create a temporary file in", directory_of(file));
    try {
        write_durably(out, content, temp);
        if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail("cannot replace", file);
        }
    } catch (...) {
        DeleteFileW(temp.c_str());
        throw;
    }
}

void append_to_private_file(const fs::path& file, std::string_view content) {
    // With append access alone, each write lands at the end of the file. A missing file is
    // created, and others may read but not write meanwhile.
    FileHandle out(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) fail("cannot open", file);
    write_all(out.get(), content, file);
    if (!out.close()) fail("cannot close", file);
}

// CREATE_NEW makes the check and the creation one step, so of two callers racing for a name just
// one gets true. An existing file is left as it is and gives false; other failures throw.
bool create_private_file_exclusively(const fs::path& file, std::string_view content) {
    FileHandle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
        fail("cannot create", file, error);
    }
    try {
        write_durably(out, content, file);
    } catch (...) {
        DeleteFileW(file.c_str());
        throw;
    }
    return true;
}

}  // namespace quillfen
