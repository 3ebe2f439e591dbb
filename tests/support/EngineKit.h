#pragma once
// Helpers for the device and operation tests: backslash paths and zip fixtures.

#include "ScopedEnv.h"

#include <filesystem>
#include <string>
#include <vector>

// A file system path in the records' backslash form.
std::u16string WinPath(const std::filesystem::path& p);

// Zips the listed files (paths relative to dir, "/" separated) into zip with Info-ZIP,
// without folder entries. False when zip failed.
bool MakeZip(const std::filesystem::path& zip, const std::filesystem::path& dir,
             const std::vector<std::string>& entries);
