#include "core/Log.h"

#include "core/AppDir.h"
#include "core/Text.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

CLog g_stDefaultLog;

namespace {

// One lock for every log object: two objects may name the same file.
std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

CLog::CLog() : m_strPath(Utf8ToU16(UserDirFs() + "/log.log")) {}

CLog::File CLog::GetTime() {
    File f(std::fopen(ToFsPath(m_strPath).c_str(), "ab"));
    if (!f)
        return f;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    std::fprintf(f.get(), "%02d-%02d %02d:%02d:%02d:%03d  ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                 tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return f;
}

std::int32_t CLog::Save(const char* buf, std::int32_t size) {
    if (!buf)
        buf = "";
    if (size <= 0)
        size = static_cast<std::int32_t>(std::strlen(buf));
    std::lock_guard lock(LogMutex());
    File f = GetTime();
    if (!f)
        return 0;
    std::fwrite(buf, 1, static_cast<std::size_t>(size), f.get());
    std::fwrite("\r\n", 1, 2, f.get());
    return 0;
}

std::int32_t StrLog(const char* buf, std::int32_t size) { return g_stDefaultLog.Save(buf, size); }

std::int32_t CLogEx::LogException(const std::exception& e) {
    try {
        std::string message = e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            message = inner.what();
        } catch (...) {
            // An inner cause that is no std::exception carries no text: keep the outer one.
        }
        StrLog(message.c_str(), 0);
    } catch (...) {
        // Out of memory while logging: the line is lost, the caller goes on.
    }
    return 1;
}
