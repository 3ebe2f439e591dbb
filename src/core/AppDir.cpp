#include "core/AppDir.h"

#include "core/Text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string StripTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string AppExePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string AppDirFs() {
    if (const char* env = std::getenv("KESTREL_APP_DIR"); env && *env) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(env, ec);
        const auto path = ec ? std::filesystem::path(env) : abs;
        return StripTrailingSlashes(path.lexically_normal().string());
    }
    const std::string exe = AppExePath();
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::u16string AppDirWin() { return FromFsPath(AppDirFs()); }
