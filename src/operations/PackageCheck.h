#pragma once
// A package proven before the phone is touched, and what the user is told when it is
// not: whether fetching it again can help decides whether the file is kept.

#include "archive/Unzip.h"
#include "catalogue/DataVer.h"
#include "core/Failure.h"

#include <string>

enum class PackageVerdict {
    Sound,
    Damaged,  // another copy may be sound: the file is not kept
    Refused,  // how the package is made: a new download brings the same file, so it is kept
};

// Tests the open package (null: not a zip archive) for the phone: every entry's data,
// and every name and target as the card and the unpack take them, the phone's
// identification folder out of reach. A base folder set on the handle (the phone's data
// root) bounds the targets' length. Logs what was found after `who`. Unless sound,
// `failure` says about the package `pszName` what was wrong and in which entry; a
// refusal's text for the user is its text.
PackageVerdict CheckPackage(HZIP zip, const std::string& who, const char16_t* pszName,
                            kestrel::Failure& failure);

// The package's own stamp entry carries the version the catalogue offers, as the list
// will read and compare it on the card: otherwise the install would say done and the
// list would call an older version current. True when it does, or when the record names
// no stamp file. Otherwise `failure` says which entry and what is wrong, with a text for
// the user unless the entry could not be read; logs what was found after `who`.
bool CheckPackageStamp(HZIP zip, const std::string& who, const tagKSDataVer& r, kestrel::Failure& failure);
