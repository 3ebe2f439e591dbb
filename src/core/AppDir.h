#pragma once
// The tool's folders. The program folder is where the executable lies, unless
// KESTREL_APP_DIR names another (tests, the demo and --app-dir run the tool against a
// folder of their own). An installed copy cannot write beside its executable, so its
// writable files go to a folder of the user's.

#include <string>
#include <string_view>

// The program folder. Absolute, "/" separators, no trailing separator ("" for the root folder).
std::string AppDirFs();
// The same folder in the backslash form the records keep.
std::u16string AppDirWin();
// The running executable's own file ("" if it cannot be found).
std::string AppExePath();
// $HOME, else the password database's home of this user.
std::string HomeFolder();

// Read-only resources of an installed copy: share/kestrel beside the executable's bin folder.
std::string ShareDirFs();
// Where Config.ini, log.log and Data live: the folder KESTREL_APP_DIR names; else the
// program folder when it is writable and no installed copy; else $XDG_DATA_HOME/kestrel
// (~/.local/share/kestrel).
std::string UserDirFs();
std::u16string UserDirWin();
// Creates the user folder if missing. 1 when it exists afterwards.
int MakeUserDir();

// Backslash path of the resource name: the first of folder (normally the user folder),
// the program folder and ShareDirFs() that holds it, folder\name when none does. With
// KESTREL_APP_DIR only folder is looked at: it holds everything.
std::u16string FindResource(std::u16string_view folder, std::u16string_view name);
