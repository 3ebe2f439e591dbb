#pragma once
// Writing to a file descriptor until everything is out: write(2) may take less than asked
// or be interrupted by a signal.

#include <cstddef>

// False when the system refuses a write (disk full, I/O error); errno tells why.
bool WriteFully(int fd, const void* data, std::size_t size);
