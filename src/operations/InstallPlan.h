#pragma once
// The package's entries judged against the card they will be written to, as it is now
// and as it will be once the record's installed version is removed. Judged before
// anything is removed: an entry the card cannot take would otherwise cost the installed
// version and fail the same way on every rerun.

#include "archive/Unzip.h"
#include "catalogue/DataVer.h"
#include "core/Failure.h"

#include <span>
#include <string>

// True when every entry of the open package can be written below the data root open at
// rootFd: no entry meets a folder or file that stays (outside the record's own folders
// the removal deletes), every name fits the card in bytes, and none lands on another
// record's stamp file or in another record's folders (`catalogue`). Otherwise `failure`
// names the entry and what is wrong, with a text for the user unless the package or the
// card could not be read; logs what was found after `who`. Follows no links.
bool CheckInstallPlan(HZIP zip, int rootFd, const tagKSDataVer& r, std::span<const tagKSDataVer> catalogue,
                      const std::string& who, kestrel::Failure& failure);
