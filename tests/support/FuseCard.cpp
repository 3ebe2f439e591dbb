/*
 * Builds a file system image with the mkfs tools, mounts it through FUSE and undoes it all at the
 * end. The constructor works in steps, from checking the machine to making, attaching and mounting
 * the image; a step that fails stores its reason and returns without throwing. The object
 * therefore still exists, and its destructor clears up whatever the earlier steps left.
 */
#include "FuseCard.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr long kFuseMagic = 0x65735546;

// Runs a tool quietly; its first output line when out is given.
bool Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::string command;
    for (const std::string& a : argv)
        command += "'" + a + "' ";
    command += out ? "2>/dev/null" : ">/dev/null 2>&1";
    struct PipeCloser {
        void operator()(std::FILE* f) const { ::pclose(f); }
    };
    std::unique_ptr<std::FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    if (!pipe)
        return false;
    char line[512] = {};
    if (std::fgets(line, sizeof line, pipe.get()) && out) {
        *out = line;
        while (!out->empty() && (out->back() == '\n' || out->back() == '\r'))
            out->pop_back();
    }
    // The rest of the output is drained so that the tool can finish writing instead of meeting a
    // closed pipe.
    while (std::fgets(line, sizeof line, pipe.get())) {
    }
    // release() hands the pipe over, so it is closed once, here, where the exit status is wanted.
    const int status = ::pclose(pipe.release());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Have(const std::string& tool) { return Run({"sh", "-c", "command -v " + tool}); }

}  // namespace

bool FuseCard::Fail(const std::string& why) {
    m_why = why;
    return false;
}

FuseCard::FuseCard(Kind kind, const std::filesystem::path& dir, std::uint64_t bytes,
                   std::uint32_t clusterBytes)
    : m_dir(dir), m_image(dir.string() + ".img") {
    const bool fat = kind == Kind::Fat32;
    const char* mkfs = fat ? "mkfs.vfat" : "mkfs.exfat";
    const char* mounter = fat ? "fusefat" : "mount.exfat-fuse";
    if (::geteuid() != 0) {
        Fail("needs root to mount a card image");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        Fail("no /dev/fuse on this machine");
        return;
    }
    for (const char* tool : {mkfs, mounter})
        if (!Have(tool)) {
            Fail(std::string(tool) + " is not installed (see scripts/deps)");
            return;
        }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    {
        // resize_file needs an existing file, so an empty one is made first.
        std::FILE* f = std::fopen(m_image.c_str(), "wb");
        if (f)
            std::fclose(f);
    }
    std::filesystem::resize_file(m_image, bytes, ec);
    // FAT32 with 1 KiB clusters: a small image still has the clusters FAT32 needs.
    std::vector<std::string> make = {mkfs};
    // mkfs.vfat counts sectors of 512 bytes, so clusterBytes 4096 becomes "-s 8"; mkfs.exfat takes
    // the bytes themselves.
    if (fat)
        make.insert(make.end(), {"-F", "32", "-s", clusterBytes ? std::to_string(clusterBytes / 512) : "2"});
    else if (clusterBytes)
        make.insert(make.end(), {"-c", std::to_string(clusterBytes)});
    make.push_back(m_image.string());
    if (ec || !Run(make)) {
        Fail(std::string("cannot make the file system with ") + mkfs);
        return;
    }
    std::string source = m_image.string();
    if (!fat) {
        // exfat-fuse reads block devices only.
        if (!Have("losetup") || !Run({"losetup", "-f", "--show", m_image.string()}, &m_loop) ||
            m_loop.empty()) {
            // Run may have stored a line although the tool failed; clearing it keeps the
            // destructor from detaching a device that was never attached.
            m_loop.clear();
            Fail("no loop device to be had");
            return;
        }
        source = m_loop;
    }
    if (!(fat ? Run({mounter, "-o", "rw+", source, dir.string()}) : Run({mounter, source, dir.string()}))) {
        Fail(std::string("cannot mount the image with ") + mounter);
        return;
    }
    // The tools may answer 0 and still leave the folder as it was.
    struct statfs sf {};
    m_mounted = ::statfs(dir.c_str(), &sf) == 0 && sf.f_type == kFuseMagic;
    if (!m_mounted)
        Fail(std::string(mounter) + " did not mount the image");
}

FuseCard::~FuseCard() {
    // The order matters: the mount uses the loop device, and the loop device uses the image.
    // MNT_DETACH lets the unmount succeed while files are still open.
    if (m_mounted)
        ::umount2(m_dir.c_str(), MNT_DETACH);
    if (!m_loop.empty())
        Run({"losetup", "-d", m_loop});
    std::error_code ec;
    std::filesystem::remove(m_image, ec);
}
