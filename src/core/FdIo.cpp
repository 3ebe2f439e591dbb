/*
 * Wraps the system calls behind a durable file write. ReplaceFile relies on WriteFully and
 * FlushFileData in turn, and reports through errno, which its clean-up must therefore preserve.
 */
#include "core/FdIo.h"

#include "core/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Moves on by what each write took, so a short write continues where it stopped. Size 0 succeeds
// without a call.
bool WriteFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FlushFileData(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL; }

bool ReplaceFile(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    const std::string tmp = path + ".tmp";
    // A link planted at the temporary name must not redirect the write.
    CUniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.Valid())
        return false;
    // The flush comes before the rename, or a crash could leave the new name on unwritten data.
    // fchmod sets the mode exactly, as the umask does not apply to it.
    const bool written = (!mode || ::fchmod(fd.Get(), *mode) == 0) &&
                         WriteFully(fd.Get(), bytes.data(), bytes.size()) && FlushFileData(fd.Get()) &&
                         fd.Close();
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, and the caller needs the first error.
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return true;
}

// The caller owns the returned descriptor and must close it.
int OpenFolderAt(int dirFd, const std::string& name) {
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
