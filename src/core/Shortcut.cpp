/*
 * Finds the user's desktop folder and writes a launcher for the program into it.
 * CreateDesktopShortcut asks DesktopFolder for the place, which reads user-dirs.dirs and falls
 * back to the Desktop folder under the home folder. The program path and the working folder are
 * escaped before they enter the entry, and ReplaceFile then puts the text in place.
 */
#include "core/Shortcut.h"

#include "core/AppDir.h"
#include "core/FdIo.h"
#include "core/StrUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

constexpr const char* kEntryName = "Kestrel手机管家";

std::string ConfigFolder(const std::string& home) {
    // A relative path is ignored like an unset one, so the result does not depend on the current
    // folder.
    if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg == '/')
        return cfg;
    return home + "/.config";
}

// A value of user-dirs.dirs: "$HOME/Desktop" or an absolute path, in double quotes,
// with backslash escapes.
std::string UserDirValue(std::string_view raw, const std::string& home) {
    raw = kestrel::Str::TrimRight(raw, " \t\r");
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return {};
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The backslash is dropped and the next character is taken as it is; a lone backslash at
        // the very end stays.
        if (raw[i] == '\\' && i + 1 < raw.size())
            ++i;
        value += raw[i];
    }
    // With home "/home/u", "$HOME/Desktop" becomes "/home/u/Desktop"; 5 is the length of "$HOME".
    if (value.starts_with("$HOME"))
        value = home + value.substr(5);
    if (value.empty() || value.front() != '/')
        return {};
    return value;
}

// Escapes of a desktop entry's string values.
std::string EscapeValue(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Only a leading blank needs the escape, since readers skip blanks after the equals
            // sign.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += s[i];
        }
    }
    return out;
}

// The program as one quoted argument of Exec: inside the quotes ", `, $ and \ take a
// backslash, and a literal % is doubled; the value escapes come on top.
std::string ExecArgument(const std::string& exe) {
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The two layers add up: a $ in the path becomes \$ inside the quotes and \\$ in the file, and
    // one backslash ends up as four.
    return EscapeValue(quoted);
}

}  // namespace

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    std::ifstream dirs(ConfigFolder(home) + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        using kestrel::Str::TrimLeft, kestrel::Str::kBlanks;
        std::string_view l = TrimLeft(line, kBlanks);
        if (!l.starts_with("XDG_DESKTOP_DIR"))
            continue;
        l = TrimLeft(l.substr(15), kBlanks);
        // Also turns away longer names that merely begin with the 15 characters matched above.
        if (l.empty() || l.front() != '=')
            continue;
        l = TrimLeft(l.substr(1), kBlanks);
        // The first usable value wins; a malformed or relative one is passed over and the search
        // goes on.
        if (std::string value = UserDirValue(l, home); !value.empty())
            return value;
    }
    return home + "/Desktop";
}

bool HasInstalledDesktopEntry() {
    const std::string share = ShareDirFs();
    if (share.empty())
        return false;
    std::error_code ec;
    // The entry is looked for beside the share folder: "/usr/share/app" leads to
    // "/usr/share/applications". With ec a failed lookup counts as not installed instead of
    // throwing.
    return std::filesystem::exists(
        std::filesystem::path(share).parent_path() / "applications" / kDesktopEntryId, ec);
}

int CreateDesktopShortcut(const std::string& szExe, const std::string& szWorkDir) {
    if (szExe.empty())
        return 0;
    const std::string folder = DesktopFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error code decides, because create_directories also returns false when the folder
    // already exists.
    if (ec)
        return 0;
    const std::string path = folder + "/" + kEntryName + ".desktop";
    const std::string entry = std::string("[Desktop Entry]\n") +
                              "Type=Application\n"
                              "Name=" +
                              kEntryName +
                              "\n"
                              "Exec=" +
                              ExecArgument(szExe) +
                              "\n"
                              "Path=" +
                              EscapeValue(szWorkDir) + "\n";
    // Written beside the final name and renamed, so a failed save leaves no half entry.
    // Desktops start only launchers that are marked executable.
    if (!ReplaceFile(path, entry, 0755))
        return 0;
    // InitWeb records the shortcut as made on this result, so each failure above returns 0 and
    // leaves it to be tried again.
    return 1;
}
