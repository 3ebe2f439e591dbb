/*
 * Mounts a small tmpfs and lets a test lock or pull it; m_mounted tells the later steps and the
 * destructor whether there is still something to act on.
 */
#include "ScratchMount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ScratchMount::ScratchMount(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t inodes)
    : m_dir(dir) {
    if (::geteuid() != 0) {
        m_why = "needs root to mount a small file system";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (inodes != 0)
        options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("kestrel-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

ScratchMount::~ScratchMount() {
    if (m_mounted)
        ::umount2(m_dir.c_str(), MNT_DETACH);
}

bool ScratchMount::ReadOnly() {
    // A remount ignores source and type, hence the nulls; it fails while a file is open for
    // writing.
    return m_mounted && ::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchMount::Detach() {
    if (!m_mounted || ::umount2(m_dir.c_str(), MNT_DETACH) != 0)
        return false;
    // Cleared so that the destructor does not unmount a second time; Ok() is false from here on.
    m_mounted = false;
    return true;
}
