/*
 * Reads an entry's kind, size and write time, opens C streams by wide path, and forces a file's
 * data to disk. The functions share no state. Expected trouble comes back as an empty optional or
 * a null stream, while other status errors and failed flushes throw with the Win32 error.
 */
#include "platform/file_system.hpp"

#include "platform/windows/win32_error.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <string_view>

namespace quillfen {
namespace {

// FILETIME counts 100-nanosecond steps from 1601; seconds toward zero from 1970.
std::int64_t unix_seconds(const FILETIME& time) {
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kEpochDifference = 11'644'473'600LL * kTicksPerSecond;
    // Integer division drops the fraction: 1.5 seconds after 1970 gives 1, and half a second
    // before it gives 0.
    return (ticks - kEpochDifference) / kTicksPerSecond;
}

}  // namespace

std::optional<EntryStatus> entry_status(const std::filesystem::path& path) {
    // The attributes of the entry itself: a link (reparse point) is not followed.
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
        const DWORD error = GetLastError();
        // Missing, locked and forbidden entries all look the same to the caller: no status.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
            error == ERROR_SHARING_VIOLATION) {
            return std::nullopt;
        }
        throw last_win32_error("cannot read the status of " + path.string(), error);
    }
    const bool is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A directory's size is reported as 0. For a file the high half counts 4 GiB steps: high 1,
    // low 5 is 4294967301 bytes.
    const std::uint64_t size = is_dir ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return EntryStatus{is_dir, size, unix_seconds(info.ftLastWriteTime)};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::string_view wanted(mode);
    if (wanted.find('x') != std::string_view::npos) {
        // The C runtime's fopen knows no "x": create exclusively by hand, then wrap the descriptor.
        const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) return nullptr;
        std::FILE* file = _fdopen(fd, "wb");
        // On success the stream owns the descriptor and closes it; on failure it is still ours.
        if (!file) _close(fd);
        return file;
    }
    const std::wstring wide_mode(wanted.begin(), wanted.end());  // ASCII letters only
    return _wfopen(path.c_str(), wide_mode.c_str());
}

void flush_file_to_disk(const std::filesystem::path& file) {
    // FlushFileBuffers needs write access. OPEN_EXISTING keeps a missing file from being created
    // here.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw last_win32_error("cannot open " + file.string());
    const bool flushed = FlushFileBuffers(handle);
    // Saved before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!flushed) throw last_win32_error("cannot flush " + file.string(), error);
}

}  // namespace quillfen
