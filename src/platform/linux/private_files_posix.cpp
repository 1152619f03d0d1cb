#include "platform/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillfen {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view what, const fs::path& path, int error) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// Owns one open descriptor; close() reports the error a deferred write may surface there.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes, flushes to disk and closes: after this the content survives a crash.
void write_durably(Descriptor& file, std::string_view content, const fs::path& path) {
    write_all(file.get(), content, path);
    if (::fsync(file.get()) != 0) fail("cannot flush", path, errno);
    if (file.close() != 0) fail("cannot close", path, errno);
}

fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Makes a rename in `dir` durable. Some file systems refuse fsync on a directory; the
// rename has happened by then, so that is not a failure of the replace.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void create_private_directory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    int error = errno;
    if (error == ENOENT && dir.has_parent_path()) {
        std::error_code parent_error;
        fs::create_directories(dir.parent_path(), parent_error);
        if (::mkdir(dir.c_str(), 0700) == 0) return;
        error = errno;
    }
    if (error == EEXIST) {
        std::error_code ignored;
        if (fs::is_directory(dir, ignored)) return;
        error = ENOTDIR;
    }
    fail("cannot create directory", dir, error);
}

void replace_file_atomically(const fs::path& file, std::string_view content) {
    const fs::path dir = directory_of(file);
    // Appended piece by piece: GCC 12 takes "." + text for an overlapping copy in Release builds.
    std::string hidden_name(1, '.');
    hidden_name += file.filename().string();
    hidden_name += ".XXXXXX";
    std::string temp_name = (dir / hidden_name).string();
    // mkostemp creates the file with mode 0600 and O_EXCL.
    Descriptor temp(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (temp.get() < 0) fail("cannot create a temporary file in", dir, errno);
    try {
        write_durably(temp, content, temp_name);
        if (::rename(temp_name.c_str(), file.c_str()) != 0) fail("cannot replace", file, errno);
    } catch (...) {
        ::unlink(temp_name.c_str());
        throw;
    }
    sync_directory(dir);
}

void append_to_private_file(const fs::path& file, std::string_view content) {
    Descriptor out(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (out.get() < 0) fail("cannot open", file, errno);
    write_all(out.get(), content, file);
    if (out.close() != 0) fail("cannot close", file, errno);
}

bool create_private_file_exclusively(const fs::path& file, std::string_view content) {
    Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        if (errno == EEXIST) return false;
        fail("cannot create", file, errno);
    }
    try {
        write_durably(out, content, file);
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
    return true;
}

}  // namespace quillfen
