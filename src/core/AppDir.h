#pragma once
// The program folder: where the executable lies, unless KESTREL_APP_DIR names another
// (tests and the demo run the tool against a folder of their own).

#include <string>

// Absolute, "/" separators, no trailing separator ("" for the root folder).
std::string AppDirFs();
// The same folder in the backslash form the records keep.
std::u16string AppDirWin();
// The running executable's own file ("" if it cannot be found).
std::string AppExePath();
