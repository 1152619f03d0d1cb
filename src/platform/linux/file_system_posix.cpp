/*
 * Maps the file operations onto POSIX calls, with errno carried in the std::system_error where one
 * is thrown.
 */
#include "platform/file_system.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillfen {

std::optional<EntryStatus> entry_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == EACCES || errno == EPERM) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "cannot read the status of " + path.string());
    }
    // Seconds toward zero, as a fractional time converted to a whole number would be.
    std::int64_t modified = info.st_mtim.tv_sec;
    // tv_nsec counts forward from tv_sec: 1.5 s before the epoch is stored as -2 s plus 500000000
    // ns, and becomes -1.
    if (modified < 0 && info.st_mtim.tv_nsec > 0) ++modified;
    return EntryStatus{S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size), modified};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

void flush_file_to_disk(const std::filesystem::path& file) {
    // fsync works on the file, not on one descriptor's writes, so a read-only descriptor will do.
    // Data still in a FILE buffer is not covered.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    const int result = ::fsync(fd);
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) throw std::system_error(error, std::generic_category(), "cannot flush " + file.string());
}

}  // namespace quillfen
