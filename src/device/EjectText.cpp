#include "device/Eject.h"

#include "core/Text.h"

#include <array>
#include <cerrno>
#include <utility>

namespace {

using kestrel::FailureKind;

constexpr std::u16string_view kRefusedHead = u"无法安全弹出手机：";

// Errors of the bus that mean no udisks2 answers, and of udisks2 or the bus that mean
// this user may not.
constexpr std::array kNoService = {
    std::string_view("org.freedesktop.DBus.Error.ServiceUnknown"),
    std::string_view("org.freedesktop.DBus.Error.NameHasNoOwner"),
    std::string_view("org.freedesktop.DBus.Error.NoServer"),
    std::string_view("org.freedesktop.DBus.Error.Disconnected"),
};
constexpr std::array kNotAuthorised = {
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorized"),
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"),
    std::string_view("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"),
    std::string_view("org.freedesktop.DBus.Error.AccessDenied"),
    std::string_view("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
};
constexpr std::string_view kBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";

template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names)
        if (n == name)
            return true;
    return false;
}

// udisks2 answers some errors as "GDBus.Error:NAME: message"; the name is said already.
std::string_view SystemWords(std::string_view message) {
    if (message.rfind("GDBus.Error:", 0) == 0)
        if (const auto end = message.find(": "); end != std::string_view::npos)
            return message.substr(end + 2);
    return message;
}

EjectResult Refusal(EjectStatus status, FailureKind kind, std::u16string text, std::string_view problem,
                    std::string_view error) {
    EjectResult r;
    r.status = status;
    r.text = std::move(text);
    r.failure = kestrel::Failure(kind, r.text).Because(Utf8ToU16(problem));
    r.strError = error;
    return r;
}

}  // namespace

EjectResult EjectRefusal(std::string_view errorName, std::string_view message, int errnoValue) {
    const std::u16string said = Utf8ToU16(SystemWords(message));
    if (errorName.empty()) {
        // No bus to talk to: no socket, nobody listening on it, or not let in.
        const bool denied = errnoValue == EACCES || errnoValue == EPERM;
        EjectResult r =
            Refusal(denied ? EjectStatus::NotAuthorised : EjectStatus::NoService, FailureKind::Other,
                    std::u16string(kRefusedHead) +
                        (denied ? u"系统不允许您使用磁盘服务。" : u"系统的磁盘服务 udisks2 没有运行。"),
                    {}, {});
        r.failure.error = errnoValue;
        return r;
    }
    if (OneOf(errorName, kNoService))
        return Refusal(EjectStatus::NoService, FailureKind::Other,
                       std::u16string(kRefusedHead) + u"系统的磁盘服务 udisks2 没有运行。",
                       SystemWords(message), errorName);
    if (OneOf(errorName, kNotAuthorised))
        return Refusal(EjectStatus::NotAuthorised, FailureKind::Other,
                       std::u16string(kRefusedHead) + u"系统不允许您弹出这个磁盘。", SystemWords(message),
                       errorName);
    if (errorName == kBusy) {
        // What holds it is in the system's own words, when it says.
        std::u16string text = std::u16string(kRefusedHead) + u"手机正被其他程序使用";
        text += said.empty() ? u"。" : u"（" + said + u"）。";
        return Refusal(EjectStatus::Busy, FailureKind::Busy, text + u"请关闭它后再试。", SystemWords(message),
                       errorName);
    }
    std::u16string text = std::u16string(kRefusedHead) + (said.empty() ? Utf8ToU16(errorName) : said);
    EjectResult r =
        Refusal(EjectStatus::Failed, FailureKind::Other, std::move(text), SystemWords(message), errorName);
    r.failure.error = errnoValue;
    return r;
}

EjectResult EjectSuccess(bool bPoweredOff, std::string_view powerOffRefused) {
    EjectResult r;
    r.status = bPoweredOff ? EjectStatus::PoweredOff : EjectStatus::Unmounted;
    r.text = bPoweredOff ? u"手机已安全弹出，可以拔下了。" : u"手机的存储卡已安全弹出，可以拔下手机了。";
    // The card is safe either way; the drive staying on is only worth a word.
    if (!powerOffRefused.empty())
        r.text += u"（未能关闭它的电源：" + Utf8ToU16(SystemWords(powerOffRefused)) + u"）";
    return r;
}

EjectResult EjectRefused(EjectStatus status, std::u16string_view text) {
    if (status == EjectStatus::NotManaged && text.empty())
        return Refusal(
            status, FailureKind::Other,
            std::u16string(kRefusedHead) + u"这个文件夹不是系统磁盘服务 udisks2 挂载的可移动磁盘。", {}, {});
    return Refusal(status, status == EjectStatus::Running ? FailureKind::Busy : FailureKind::Other,
                   std::u16string(text), {}, {});
}

std::string_view EjectStatusName(EjectStatus status) {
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
    case EjectStatus::Failed:
        return "failed";
    }
    return "failed";
}
