/*
 * Closes the owned descriptor, a negative value meaning that none is held.
 */
#include "core/UniqueFd.h"

#include <unistd.h>

CUniqueFd::~CUniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

bool CUniqueFd::Close() {
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    // Cleared even when closing failed, so the destructor cannot close a number since reused.
    m_fd = -1;
    return rc == 0;
}
