#include "core/CoreSeams.h"

#include <mutex>
#include <utility>

namespace kestrel {

namespace {
// The answers in force, process-wide like the machine they describe. Workers read them
// while a test's thread may replace them.
struct {
    std::mutex mutex;
    CoreSeams seams;
} g_seams;
}  // namespace

CoreSeams Seams() {
    std::lock_guard lock(g_seams.mutex);
    return g_seams.seams;
}

void SetSeams(CoreSeams seams) {
    std::lock_guard lock(g_seams.mutex);
    std::swap(g_seams.seams, seams);  // the replaced ones end after the lock is released
}

}  // namespace kestrel
