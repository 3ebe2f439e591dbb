#pragma once
// The places where the core asks the machine something a test must be able to answer:
// free space on the PC and on the phone, whether any network is up, and whether the
// phone's card took what was written, and where an install's swap has got to. An empty
// member means the real answer.

#include <cstdint>
#include <functional>
#include <string_view>

namespace kestrel {

// 1 and the bytes available on the volume of szFolder, or 0.
using FreeSpaceQuery = std::function<int(const char16_t* szFolder, std::int64_t* pnFree)>;

struct CoreSeams {
    FreeSpaceQuery pcFreeSpace;
    FreeSpaceQuery pndFreeSpace;
    std::function<bool()> networkUp;
    // Flushes the file system of the open folder rootFd: nonzero when it reached the card.
    std::function<int(int rootFd)> pndFlush;
    // Told each step of an install's swap ("staged", "listed", "aside <path>",
    // "in <path>", "swapped", "cleaned"), for a test to stop the program there.
    std::function<void(std::string_view step)> swapStep;
};

// A copy of the seams in force; any thread.
CoreSeams Seams();
// Replaces every seam at once; any thread.
void SetSeams(CoreSeams seams);

}  // namespace kestrel
