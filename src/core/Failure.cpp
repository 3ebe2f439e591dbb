/*
 * Turns a failure record into words: a fixed keyword for its kind, a Chinese sentence for the
 * person and a single line for the log. Reason gathers the known details in a fixed order, and
 * LogLine builds on it, adding the raw numbers that the sentence rounds or translates. Nothing
 * here changes the record, so the texts can be made at any time and more than once.
 */
#include "core/Failure.h"

#include "core/Log.h"
#include "core/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

std::u16string Number(std::int64_t n) { return Utf8ToU16(std::to_string(n)); }

// The separator goes in front of a part only when one is there already, so callers need not know
// which part comes first.
void Add(std::u16string& out, std::u16string_view part) {
    if (!out.empty())
        out += u"，";
    out += part;
}

}  // namespace

// With no default case, the compiler can warn when a new kind lacks its word. Other, and a value
// outside the enum, reach the last return.
std::string_view KindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::None:
        return "none";
    case FailureKind::Cancelled:
        return "cancelled";
    case FailureKind::DeviceGone:
        return "device-gone";
    case FailureKind::Phone:
        return "phone";
    case FailureKind::Network:
        return "network";
    case FailureKind::Server:
        return "server";
    case FailureKind::Package:
        return "package";
    case FailureKind::Disk:
        return "disk";
    case FailureKind::Space:
        return "space";
    case FailureKind::Busy:
        return "busy";
    case FailureKind::PathTooLong:
        return "path-too-long";
    case FailureKind::Other:
        break;
    }
    return "other";
}

// The system's own wording would follow the locale, which a Chinese person's machine need
// not have installed.
std::u16string ErrnoText(int error) {
    switch (error) {
    case EPERM:
        return u"操作不允许";
    case ENOENT:
        return u"没有那个文件或文件夹";
    case EIO:
        return u"输入/输出错误";
    case ENXIO:
    case ENODEV:
        return u"没有那个设备";
    case EACCES:
        return u"权限不够";
    case EBUSY:
        return u"设备或资源忙";
    case EEXIST:
        return u"文件已存在";
    case ENOTDIR:
        return u"不是文件夹";
    case EISDIR:
        return u"是一个文件夹";
    case EINVAL:
        return u"无效的参数";
    case EMFILE:
    case ENFILE:
        return u"打开的文件过多";
    case EFBIG:
        return u"文件过大";
    case ENOSPC:
        return u"设备上没有空间";
    case EROFS:
        return u"只读的文件系统";
    case ENAMETOOLONG:
        return u"文件名过长";
    case ELOOP:
        return u"符号链接的层数过多";
    case ENOTEMPTY:
        return u"文件夹不是空的";
    case EDQUOT:
        return u"超出磁盘限额";
    case ENOMEM:
        return u"内存不足";
    case ENOTCONN:
        return u"设备已断开";
    case ETIMEDOUT:
        return u"超时";
    // The number is kept so that an error without a text here can still be looked up.
    default:
        return u"系统错误 " + Number(error);
    }
}

// Steps are of 1024: 1610612736 bytes are 1572864 KB, then 1536 MB, then "1.50 GB".
std::u16string SizeText(std::int64_t bytes) {
    if (bytes < 1024)
        return Number(bytes) + u" 字节";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double n = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The second test stops at the last unit, so larger counts stay in TB instead of running past
    // the table.
    while (n >= 1024 && unit + 1 < std::size(units)) {
        n /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %s", n, units[unit]);
    return Utf8ToU16(text);
}

// Zero marks an unknown status or errno, but need and free use -1, because 0 bytes free is a real
// answer. Subject "A" with need 2048 and free 0 gives "A：需要 2.00 KB，可用 0 字节".
std::u16string Failure::Reason() const {
    std::u16string detail;
    if (!problem.empty())
        Add(detail, problem);
    if (!entry.empty())
        Add(detail, u"条目 " + entry);
    if (status != 0)
        Add(detail, u"服务器回复状态 " + Number(status));
    if (!address.empty())
        Add(detail, u"地址 " + Utf8ToU16(address));
    if (!path.empty())
        Add(detail, u"路径 " + Utf8ToU16(path));
    if (error != 0)
        Add(detail, ErrnoText(error));
    if (need >= 0)
        Add(detail, u"需要 " + SizeText(need));
    if (free >= 0)
        Add(detail, u"可用 " + SizeText(free));
    // With one side missing the colon would join nothing, so whichever side is there stands alone.
    if (subject.empty() || detail.empty())
        return subject + detail;
    return subject + u"：" + detail;
}

std::string Failure::LogLine() const {
    std::string line = "failure " + std::string(KindName(kind)) + ": " + U16ToUtf8(text);
    if (const std::u16string reason = Reason(); !reason.empty())
        line += " | " + U16ToUtf8(reason);
    // Reason already has the Chinese wording; the number and the system's text make the log
    // searchable.
    if (error != 0)
        line += " | errno " + std::to_string(error) + " " + std::strerror(error);
    // Exact byte counts, since SizeText keeps two decimals. If only one is known, the other prints
    // as -1.
    if (need >= 0 || free >= 0)
        line += " | bytes need " + std::to_string(need) + " free " + std::to_string(free);
    return line;
}

void Failure::Log() const { StrLog(LogLine().c_str(), 0); }

}  // namespace kestrel
