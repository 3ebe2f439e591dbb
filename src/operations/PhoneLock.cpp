#include "operations/PhoneLock.h"

#include "core/Log.h"
#include "core/Text.h"
#include "operations/OprtData.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {}  // namespace

bool CPhoneLock::Acquire(tagOprtData& od, const char16_t* pszPndPath) {
    const std::string root = ToFsPath(U16View(pszPndPath));
    // Read-only: the lock needs no right to write, so every user meets it.
    CUniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        StrLog("phone lock: " + root + ": " + std::strerror(errno));
        return true;
    }
    int rc;
    do
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        StrLog("phone lock: " + root + " is being written by another program");
        ShowRefusal(od, kestrel::Failure(kestrel::FailureKind::Busy, kPhoneBusyText).At(root));
        return false;
    }
    // A file system without locks cannot tell writers apart; the step still runs.
    if (rc != 0)
        StrLog("phone lock: " + root + ": " + std::strerror(errno));
    m_fd = std::move(fd);
    return true;
}
