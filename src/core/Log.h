#pragma once
// The append-only error log "log.log" in the program folder. Each line is a local time
// stamp "MM-DD hh:mm:ss:mmm  ", the message bytes unchanged, then CR LF. A line is
// written as one unit, so lines of different threads never mix.

#include "core/UniqueFd.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

class CLog {
public:
    // The program folder followed by "/log.log".
    CLog();
    explicit CLog(std::u16string_view szPath) : m_strPath(szPath) {}

    void SetPath(std::u16string_view szPath) { m_strPath = szPath; }
    const std::u16string& GetPath() const { return m_strPath; }

    // size 0 or less: buf is NUL-terminated. Otherwise exactly size bytes, NULs included.
    // A log that cannot be opened loses the line. Always 0.
    std::int32_t Save(const char* buf, std::int32_t size);

    using File = kestrel::UniqueFile;
    // The log opened for appending with the time stamp already written; null when it
    // cannot be opened.
    File GetTime();

private:
    std::u16string m_strPath;
};

extern CLog g_stDefaultLog;

std::int32_t StrLog(const char* buf, std::int32_t size);
inline std::int32_t StrLog(const std::string& line) { return StrLog(line.c_str(), 0); }

class CLogEx {
public:
    // Logs the message of the error's inner cause when it has one (std::nested_exception),
    // else its own message. Never throws. Always 1.
    static std::int32_t LogException(const std::exception& e);
};
