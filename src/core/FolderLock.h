#pragma once
// One copy per program folder: the desktop program and kestrel-cli hold an advisory lock
// (flock) on a file in the program folder while they own its catalogue or run an
// operation, so that two copies never write the same partial downloads. The system
// drops the lock when the process ends, however it ends.

#include "core/UniqueFd.h"

#include <string>
#include <string_view>

namespace kestrel {

inline constexpr char kFolderLockName[] = "Kestrel.lock";

// What a second copy tells the user.
inline constexpr std::u16string_view kFolderBusyText =
    u"另一个Kestrel程序正在使用这个程序文件夹，请等它结束后再试！";
// What a copy tells when the lock file cannot be made: nothing could be stored there.
inline constexpr std::u16string_view kFolderReadOnlyText =
    u"程序文件夹无法写入，请确认程序所在的文件夹存在并且可以写入！";

class CFolderLock {
public:
    enum class Result { Held, Busy, Unwritable };

    // Takes the lock on folder's lock file without waiting. Held: this object owns it
    // until Release or destruction.
    Result Acquire(const std::string& folder);
    void Release() { m_fd.Close(); }
    bool Held() const { return m_fd.Valid(); }

private:
    CUniqueFd m_fd;
};

}  // namespace kestrel
