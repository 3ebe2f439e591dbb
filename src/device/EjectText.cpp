/*
 * Turns each outcome of an eject into the EjectResult a front end shows; it talks to no bus and
 * works only on the names, messages and errno values it is given. The refusals go through Refusal,
 * which fills status, text and failure together, while EjectSuccess leaves failure as it was made.
 * A D-Bus error is sorted by its exact name: no service, not authorised, busy, and whatever is
 * left becomes Failed. Of a udisks2 message only the program holding the card is shown to the
 * person; the message itself goes to strError.
 */
#include "device/Eject.h"

#include "core/Text.h"

#include <array>
#include <cerrno>
#include <utility>

namespace {

using kestrel::FailureKind;

// Heads the refusal texts put together here; a text handed to EjectRefused goes out without it.
constexpr std::u16string_view kRefusedHead = u"无法安全弹出手机：";

// Errors of the bus that mean no udisks2 answers, and of udisks2 or the bus that mean
// this user may not.
constexpr std::array kNoService = {
    std::string_view("org.freedesktop.DBus.Error.ServiceUnknown"),
    std::string_view("org.freedesktop.DBus.Error.NameHasNoOwner"),
    std::string_view("org.freedesktop.DBus.Error.NoServer"),
    std::string_view("org.freedesktop.DBus.Error.Disconnected"),
};
// A password prompt the person dismissed counts here too, so it is told as a lack of permission
// and not as Failed.
constexpr std::array kNotAuthorised = {
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorized"),
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"),
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"),
    std::string_view("org.freedesktop.DBus.Error.AccessDenied"),
    std::string_view("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
};
constexpr std::string_view kBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";

// Compares whole names, so one entry does not cover the longer names that begin with it: each
// variant of NotAuthorized needs its own.
template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names)
        if (n == name)
            return true;
    return false;
}

// udisks2 answers some errors as "GDBus.Error:NAME: message"; the name is said already.
std::string_view SystemWords(std::string_view message) {
    // rfind from position 0 matches only at the very start.
    // "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: target is busy" becomes "target is
    // busy"; without a ": " the message stays whole.
    if (message.rfind("GDBus.Error:", 0) == 0)
        if (const auto end = message.find(": "); end != std::string_view::npos)
            return message.substr(end + 2);
    return message;
}

// The system's own words, one line for the log.
std::string ForLog(std::string_view errorName, std::string_view message) {
    std::string line(errorName);
    // With no name in front, the message stands alone, without a leading ": ".
    if (!message.empty())
        line += (line.empty() ? "" : ": ") + std::string(SystemWords(message));
    // Done after joining, so that the name and the message both pass through InertText.
    return InertText(line);
}

// Who holds the card, when the system's message names it: "... process 4711 nautilus"
// or "... process 4711 (nautilus)". Empty when it does not.
std::u16string Holder(std::string_view message) {
    constexpr std::string_view kProcess = "process ";
    const auto at = message.find(kProcess);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = message.substr(at + kProcess.size());
    // For "process 4711 (nautilus)" digits is 4 and pid "4711"; the rest " (nautilus)" has its
    // name at 2, cut before the ")", and the result is "nautilus（进程 4711）".
    const auto digits = rest.find_first_not_of("0123456789");
    const std::string_view pid = rest.substr(0, digits);
    // "process " followed by a word and not a number names nobody.
    if (pid.empty())
        return {};
    // When the message ends with the number, digits is npos, and substr(npos) would throw.
    rest = digits == std::string_view::npos ? std::string_view() : rest.substr(digits);
    const auto nameStart = rest.find_first_not_of(" (");
    std::string_view name;
    // At least one blank or "(" must part the name from the number; after "4711." or "4711abc"
    // only the number is told.
    if (nameStart != std::string_view::npos && nameStart > 0) {
        name = rest.substr(nameStart);
        name = name.substr(0, name.find_first_of(" )"));
    }
    std::u16string who = u"进程 " + Utf8ToU16(pid);
    if (!name.empty())
        who = InertText(Utf8ToU16(name)) + u"（" + who + u"）";
    return who;
}

EjectResult Refusal(EjectStatus status, FailureKind kind, std::u16string text, std::u16string_view problem,
                    std::string error) {
    EjectResult r;
    r.status = status;
    r.text = std::move(text);
    // Built from r.text, as text has been moved from by now.
    r.failure = kestrel::Failure(kind, r.text).Because(problem);
    r.strError = std::move(error);
    return r;
}

}  // namespace

EjectResult EjectRefusal(std::string_view errorName, std::string_view message, int errnoValue) {
    // An empty name means no D-Bus error exists, so errno alone decides and strError stays empty.
    if (errorName.empty()) {
        // No bus to talk to: no socket, nobody listening on it, or not let in.
        const bool denied = errnoValue == EACCES || errnoValue == EPERM;
        EjectResult r =
            Refusal(denied ? EjectStatus::NotAuthorised : EjectStatus::NoService, FailureKind::Other,
                    std::u16string(kRefusedHead) +
                        (denied ? u"系统不允许您使用磁盘服务。" : u"系统的磁盘服务 udisks2 没有运行。"),
                    denied ? u"无法连接系统总线" : u"系统总线不可用", {});
        r.failure.error = errnoValue;
        return r;
    }
    const std::string logged = ForLog(errorName, message);
    if (OneOf(errorName, kNoService))
        return Refusal(EjectStatus::NoService, FailureKind::Other,
                       std::u16string(kRefusedHead) + u"系统的磁盘服务 udisks2 没有运行。",
                       u"系统总线上没有 udisks2", logged);
    if (OneOf(errorName, kNotAuthorised))
        return Refusal(EjectStatus::NotAuthorised, FailureKind::Other,
                       std::u16string(kRefusedHead) + u"系统不允许您弹出这个磁盘。", u"没有得到系统的授权",
                       logged);
    if (errorName == kBusy) {
        // Who holds it, when the system tells.
        const std::u16string holder = Holder(message);
        std::u16string text = std::u16string(kRefusedHead) + u"手机正被其他程序使用";
        text += holder.empty() ? u"。" : u"（" + holder + u"）。";
        return Refusal(EjectStatus::Busy, FailureKind::Busy, text + u"请关闭它后再试。",
                       holder.empty() ? u"磁盘正忙" : u"磁盘正被" + holder + u"使用", logged);
    }
    // Any name not known above ends here; the person gets a general text, and the name itself is
    // found only in strError.
    EjectResult r = Refusal(EjectStatus::Failed, FailureKind::Other,
                            std::u16string(kRefusedHead) + u"系统的磁盘服务 udisks2 没有完成这次弹出。",
                            u"udisks2 报告了错误（详见日志）", logged);
    r.failure.error = errnoValue;
    return r;
}

EjectResult EjectSuccess(bool bPoweredOff, std::string_view powerOffRefused) {
    EjectResult r;
    // Both values count as Done, so a drive that refuses to switch off never turns the unmount
    // into a failure.
    r.status = bPoweredOff ? EjectStatus::PoweredOff : EjectStatus::Unmounted;
    r.text = bPoweredOff ? u"手机已安全弹出，可以拔下了。" : u"手机的存储卡已安全弹出，可以拔下手机了。";
    // The card is safe either way; the drive staying on is only worth a word.
    if (!powerOffRefused.empty()) {
        r.text += u"（未能关闭它的电源）";
        // Gives "PowerOff: " and the message, so the log tells which step was refused although the
        // result is a success.
        r.strError = ForLog("PowerOff", powerOffRefused);
    }
    return r;
}

EjectResult EjectStillMounted(std::string_view place) {
    // The path goes into both the text and the problem, so it is converted and made inert once,
    // before either.
    const std::u16string where = InertText(Utf8ToU16(place));
    return Refusal(EjectStatus::StillMounted, FailureKind::Busy,
                   std::u16string(kRefusedHead) + u"手机的存储卡还挂载在另一个位置：" + where +
                       u"。请先卸载那里后再试。",
                   u"存储卡还挂载在 " + where, {});
}

EjectResult EjectRefused(EjectStatus status, std::u16string_view text) {
    // Only NotManaged has a text of its own; for another status an empty text stays empty.
    if (status == EjectStatus::NotManaged && text.empty())
        return Refusal(
            status, FailureKind::Other,
            std::u16string(kRefusedHead) + u"这个文件夹不是系统磁盘服务 udisks2 挂载的可移动磁盘。", {}, {});
    return Refusal(status, status == EjectStatus::Running ? FailureKind::Busy : FailureKind::Other,
                   std::u16string(text), {}, {});
}

std::string_view EjectStatusName(EjectStatus status) {
    // Without a default label, a compiler that checks switches can report a new enumerator that
    // has no word yet.
    switch (status) {
    case EjectStatus::PoweredOff:
        return "powered-off";
    case EjectStatus::Unmounted:
        return "unmounted";
    case EjectStatus::NoService:
        return "no-service";
    case EjectStatus::NotManaged:
        return "not-managed";
    case EjectStatus::Busy:
        return "busy";
    case EjectStatus::NotAuthorised:
        return "not-authorised";
    case EjectStatus::Running:
        return "running";
    case EjectStatus::StillMounted:
        return "still-mounted";
    case EjectStatus::Failed:
        return "failed";
    }
    // Reached only by a value that is none of the enumerators.
    return "failed";
}
