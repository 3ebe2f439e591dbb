#include "core/CoreSeams.h"

#include <mutex>
#include <utility>

namespace kestrel {

namespace {
// Workers read the seams while a test's thread may replace them.
std::mutex g_mutex;
CoreSeams g_seams;
}  // namespace

CoreSeams Seams() {
    std::lock_guard lock(g_mutex);
    return g_seams;
}

void SetSeams(CoreSeams seams) {
    std::lock_guard lock(g_mutex);
    std::swap(g_seams, seams);  // the replaced ones end after the lock is released
}

}  // namespace kestrel
