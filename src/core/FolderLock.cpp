#include "core/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kestrel {

CFolderLock::Result CFolderLock::Acquire(const std::string& folder) {
    if (m_fd.Valid())
        return Result::Held;
    const std::string path = folder + "/" + kFolderLockName;
    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.Valid())
        return Result::Unwritable;
    int rc;
    do
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // A file system without locks cannot tell copies apart; the program still runs.
    if (rc != 0 && errno == EWOULDBLOCK)
        return Result::Busy;
    m_fd = std::move(fd);
    return Result::Held;
}

}  // namespace kestrel
