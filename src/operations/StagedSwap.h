#pragma once
// An update unpacked beside the installed version, in a hidden folder of the data root on
// the same card, and swapped in by renames. A pulled cable or a killed program then leaves
// the phone one whole version: the older one until the list of renames is on the card,
// the new one after it (the next install finishes the renames).

#include "catalogue/DataVer.h"
#include "core/UniqueFd.h"

#include <functional>
#include <string>
#include <string_view>

// Below the data root; no record's folder has a name of this form.
inline constexpr std::u16string_view kStagingFolder = u".kestrel-staging";

// Flushes the card: true when everything written so far reached it.
using CardFlush = std::function<bool()>;

// What an install killed or pulled out left below the data root open at rootFd: a swap
// whose list reached the card is finished, anything before that removed (the installed
// version untouched). True when no staging folder is left. Logs after `who`.
bool SettleStaging(int rootFd, const CardFlush& flush, const std::string& who);

enum class SwapResult {
    Done,        // the new version in place and the staging folder gone
    NotStarted,  // nothing of the installed version was touched; the staging folder is gone
    Unfinished,  // the renames began and stopped: the next install finishes them
};

// A fresh staging folder below the data root open at rootFd (SettleStaging first); its
// "new" folder takes the unpack.
class CStaging {
public:
    explicit CStaging(int rootFd);
    CStaging(const CStaging&) = delete;
    CStaging& operator=(const CStaging&) = delete;

    // -1 with errno when the staging folder could not be made.
    int NewFd() const;

    // The unpacked tree swapped for the record's folders on the card: the list of renames
    // written and flushed, the older folders renamed aside and the new ones into place,
    // the one holding the stamp last, then the staging folder removed. Logs after `who`.
    SwapResult Swap(const tagKSDataVer& r, const CardFlush& flush, const std::string& who);
    // Removes the staging folder after a failed unpack; the installed version stays.
    void Discard();

private:
    int m_rootFd;
    CUniqueFd m_area;
    CUniqueFd m_new;
};
