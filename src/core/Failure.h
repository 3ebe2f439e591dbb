#pragma once
// Why something did not get done, as one record: the kind of failure, the text the person
// is shown, and the detail that says why, for the log and for the person. A step keeps its
// first failure and hands it to its caller; callers decide by the kind, never by a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

enum class FailureKind {
    None,
    Cancelled,    // the person asked to stop
    DeviceGone,   // the phone was pulled out or is not there
    Phone,        // the phone's data or configuration cannot be used
    Network,      // no answer: connection, name, time-out, a cut transfer
    Server,       // an answer that is an error, or not what was asked for
    Package,      // a data package that is damaged or breaks the rules
    Disk,         // a file or folder that could not be read or written
    Space,        // not enough room
    Busy,         // another program holds the program folder or the phone
    PathTooLong,  // a path or name that does not fit the records
    Other,
};

// Whether asking again may give another answer: a network or server failure is transient
// (the network or the server may recover) or permanent (asking again gives the same).
enum class FailureClass { None, Transient, Permanent };

struct Failure {
    Failure() = default;
    Failure(FailureKind k, std::u16string_view shown) : kind(k), text(shown) {}

    // The detail, filled in as it becomes known.
    Failure& About(std::u16string_view what) { return subject = what, *this; }
    Failure& Because(std::u16string_view what) { return problem = what, *this; }
    Failure& At(std::string file, int errnoValue = 0) {
        return path = std::move(file), error = errnoValue, *this;
    }
    Failure& Answer(long httpStatus, std::string url) {
        return status = httpStatus, address = std::move(url), *this;
    }
    Failure& InEntry(std::u16string_view name) { return entry = name, *this; }
    Failure& Bytes(std::int64_t needed, std::int64_t available) {
        return need = needed, free = available, *this;
    }

    FailureKind kind = FailureKind::None;
    std::u16string text;  // the system's own text, as shown
    // The detail, each part only where known.
    std::u16string subject;  // what it is about: a package's name
    std::u16string problem;  // what happened, in Chinese
    std::string path;        // the file or folder, "/" separated
    int error = 0;           // errno of what failed on path
    long status = 0;         // HTTP status
    std::string address;     // the request's address
    std::u16string entry;    // the zip entry
    std::int64_t need = -1;  // bytes needed and free
    std::int64_t free = -1;
    // For a request: whether to ask again, and the seconds the server asked to wait
    // (Retry-After).
    FailureClass transience = FailureClass::None;
    std::optional<std::int64_t> retryAfter;
    // The person was shown it already, in a box of its own: no other result tells it again.
    bool told = false;

    explicit operator bool() const { return kind != FailureKind::None; }
    // The detail as one Chinese sentence; empty when nothing is known beyond the text.
    std::u16string Reason() const;
    // One line for the log: kind, text, detail, the errno's number and the system's words.
    std::string LogLine() const;
    void Log() const;
};

// A stable word for the kind ("cancelled", "path-too-long"), for logs and machine output.
std::string_view KindName(FailureKind kind);
// The system's reason for an errno, in Chinese.
std::u16string ErrnoText(int error);
// A byte count as a person reads it ("1.50 GB").
std::u16string SizeText(std::int64_t bytes);

inline constexpr std::u16string_view kAppPathTooLongText = u"程序文件夹的路径太长，无法使用！";
// A start-up that cannot go on; the reason line says which step.
inline constexpr std::u16string_view kStartFailedText = u"程序无法启动！";

}  // namespace kestrel
