#pragma once
// The desktop shortcut: an XDG desktop entry "Kestrel手机管家.desktop" in the user's
// desktop folder.

#include <string>

// The menu entry a package installs beside the shared resources.
inline constexpr const char* kDesktopEntryId = "org.kestrel.Kestrel.desktop";

// True when the installed copy has its menu entry: it then makes no shortcut of its own.
bool HasInstalledDesktopEntry();

// XDG_DESKTOP_DIR of the user's user-dirs.dirs, else $HOME/Desktop ("/" paths).
std::string DesktopFolder();

// Writes the entry for the program szExe started in the folder szWorkDir (both "/"
// paths), creating the desktop folder if needed. 1 once the file is saved, else 0.
int CreateDesktopShortcut(const std::string& szExe, const std::string& szWorkDir);
