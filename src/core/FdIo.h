#pragma once
// File descriptor helpers: writing until everything is out (write(2) may take less than
// asked or be interrupted by a signal), flushing, and replacing a file in one step.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// False when the system refuses a write (disk full, I/O error); errno tells why.
bool WriteFully(int fd, const void* data, std::size_t size);

// Replaces the file at path with bytes so that a crash leaves the old content or the new,
// never a mix: they are written to "<path>.tmp" in the same folder, flushed to disk and
// renamed over the file. mode sets the new file's permission bits (otherwise 0666 less
// the umask). False with errno set when any step fails; the file is then unchanged.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// Opens the folder name below the open folder dirFd, never through a link (a link there
// fails with ELOOP or ENOTDIR); -1 with errno set otherwise.
int OpenFolderAt(int dirFd, const std::string& name);

// Flushes a file's data to disk. A file system that offers no flush (EINVAL) keeps it as
// durable as it can, which counts as done.
bool FlushFileData(int fd);
