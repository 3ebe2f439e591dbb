#pragma once
// The places where the core asks the machine something a test must be able to answer:
// free space on the PC and on the phone, and whether any network is up. An empty
// member means the real answer.

#include <cstdint>
#include <functional>

namespace kestrel {

// 1 and the bytes available on the volume of szFolder, or 0.
using FreeSpaceQuery = std::function<int(const char16_t* szFolder, std::int64_t* pnFree)>;

struct CoreSeams {
    FreeSpaceQuery pcFreeSpace;
    FreeSpaceQuery pndFreeSpace;
    std::function<bool()> networkUp;
};

// A copy of the seams in force; any thread.
CoreSeams Seams();
// Replaces every seam at once; any thread.
void SetSeams(CoreSeams seams);

}  // namespace kestrel
