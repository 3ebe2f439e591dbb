/*
 * Works out the program, resource and user folders afresh on each call, from the environment, the
 * executable's link and the file system; nothing is cached. KESTREL_APP_DIR overrides the search:
 * it becomes both program and user folder, and FindResource then looks nowhere else. Paths are
 * built in slash form and turned into the backslash form only at the edge.
 */
#include "core/AppDir.h"

#include "core/StrUtil.h"
#include "core/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The root folder "/" becomes "", so that appending "/name" never doubles the slash.
std::string StripTrailingSlashes(std::string_view path) {
    return std::string(kestrel::Str::TrimRight(path, "/"));
}

// A variable set to nothing counts as unset.
const char* NamedAppDir() {
    const char* env = std::getenv("KESTREL_APP_DIR");
    return env && *env ? env : nullptr;
}

std::string ExeDir() {
    const std::string exe = AppExePath();
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// Linux keeps this link pointing at the running file, so the answer does not depend on argv[0] or
// the current folder.
std::string AppExePath() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string AppDirFs() {
    if (const char* env = NamedAppDir()) {
        std::error_code ec;
        // A relative name is resolved against the current folder. From /srv, "x/../app/" becomes
        // "/srv/x/../app/", is normalised to "/srv/app/", and loses its last slash.
        auto abs = fs::absolute(env, ec);
        const auto path = ec ? fs::path(env) : abs;
        return StripTrailingSlashes(path.lexically_normal().string());
    }
    return ExeDir();
}

std::u16string AppDirWin() { return FromFsPath(AppDirFs()); }

std::string ShareDirFs() {
    const std::string bin = ExeDir();
    if (bin.empty())
        return {};
    // An executable in /usr/bin gives /usr/share/kestrel.
    return (fs::path(bin).parent_path() / "share" / "kestrel").lexically_normal().string();
}

std::string UserDirFs() {
    std::string app = AppDirFs();
    if (NamedAppDir())
        return app;
    // An installed copy keeps nothing beside its executable, even where it could
    // (started by root).
    std::error_code ec;
    // An empty app stands for the root folder, which access must be given as "/".
    if (!fs::is_directory(ShareDirFs(), ec) && ::access(app.empty() ? "/" : app.c_str(), W_OK) == 0)
        return app;
    std::string base;
    // A relative XDG_DATA_HOME is ignored, as the user folder would otherwise move with the
    // current folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = StripTrailingSlashes(data);
    else
        base = HomeFolder() + "/.local/share";
    return base + "/kestrel";
}

std::u16string UserDirWin() { return FromFsPath(UserDirFs()); }

int MakeUserDir() {
    std::error_code ec;
    fs::create_directories(UserDirFs(), ec);
    // Judged by the outcome, not by create_directories, whose false result also means that the
    // folder was there already.
    return fs::is_directory(UserDirFs(), ec) ? 1 : 0;
}

std::u16string FindResource(std::u16string_view folder, std::u16string_view name) {
    std::u16string first = std::u16string(folder) + u"\\" + std::u16string(name);
    if (NamedAppDir() || Exists(ToFsPath(first)))
        return first;
    for (const std::string& dir : {AppDirFs(), ShareDirFs()}) {
        std::u16string candidate = FromFsPath(dir) + u"\\" + std::u16string(name);
        if (!dir.empty() && Exists(ToFsPath(candidate)))
            return candidate;
    }
    // The result may name a file that does not exist; callers still get a path they can report.
    return first;
}
