#pragma once
// One writer per phone. The program-folder lock keeps apart only copies that share a
// program folder; two program folders (the desktop program beside kestrel-cli --app-dir,
// or two users) could otherwise install onto one phone at once and leave it half written
// yet listed as current. A step that writes to the phone holds an advisory lock (flock)
// on the phone's data root folder itself: every process on the machine that opens that
// folder meets it, whoever runs it and from wherever, nothing is written to the card for
// it, and the system drops it when the process ends, however it ends.

#include "core/UniqueFd.h"

#include <string_view>

inline constexpr std::u16string_view kPhoneBusyText = u"另一个程序正在更新这部手机的数据，请等它完成后再试！";

struct tagOprtData;

class CPhoneLock {
public:
    // Takes the lock on the data root pszPndPath without waiting. False when another
    // writer holds it: the user has been told and the step must touch nothing. A root that
    // cannot be opened or locked is left to the step's own checks.
    bool Acquire(tagOprtData& od, const char16_t* pszPndPath);

private:
    CUniqueFd m_fd;
};
