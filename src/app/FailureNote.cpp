/*
 * Builds the small text under a failure message: the reason, what the step had already finished,
 * and where the log is. FailureNote covers a single failure, while StepNote adds the finished
 * items and avoids repeating the message already shown. StepFailureNote feeds StepNote from the
 * operation's data. A cancelled operation gets neither reason nor log line.
 */
#include "app/FailureNote.h"

#include "app/KSeal.h"
#include "core/Log.h"
#include "core/Text.h"
#include "operations/OprtData.h"

namespace kestrel {

namespace {

// A long list would push the log line out of the box: the first names and the count.
constexpr std::size_t kNamesShown = 5;

std::u16string LogLine() { return u"日志：" + g_stDefaultLog.GetPath(); }

}  // namespace

std::u16string FailureNote(const Failure& f) {
    if (!f || f.kind == FailureKind::Cancelled)
        return {};
    std::u16string note;
    if (const std::u16string reason = f.Reason(); !reason.empty())
        note = u"原因：" + InertText(reason) + u"\n";  // names from outside stay on this line
    return note + LogLine();
}

std::u16string ReasonNote(const Failure& f) { return f.Reason().empty() ? std::u16string() : FailureNote(f); }

// Adds the failure's own text when it differs from the message shown; otherwise the plain reason
// is enough.
std::u16string ReasonUnder(const Failure& f, std::u16string_view shown) {
    if (f.text.empty() || f.text == shown)
        return f.Reason();
    // The subject is cleared in a copy because it is placed in front separately, and only if the
    // text does not name it already. Subject S, text T and detail D give S：T（D）.
    Failure rest = f;
    rest.subject.clear();
    const std::u16string detail = rest.Reason();
    std::u16string reason;
    if (!f.subject.empty() && f.text.find(f.subject) == std::u16string::npos)
        reason = f.subject + u"：";
    reason += f.text;
    if (!detail.empty())
        reason += u"（" + detail + u"）";
    return reason;
}

std::u16string DoneLine(const std::vector<std::u16string>& done, std::int32_t nStep) {
    if (done.empty() || (nStep != STEP_DOWNLOAD && nStep != STEP_INSTALL))
        return {};
    std::u16string names;
    // With seven names the first five are listed, followed by 等7个; with exactly five no count is
    // added.
    for (std::size_t i = 0; i < done.size() && i < kNamesShown; ++i)
        names += (i ? u"、" : u"") + done[i];
    if (done.size() > kNamesShown)
        names += u"等" + Utf8ToU16(std::to_string(done.size())) + u"个";
    return (nStep == STEP_DOWNLOAD ? u"已下载到电脑：" : u"已安装到手机：") + names;
}

std::u16string StepNote(const Failure& f, std::u16string_view shown, const std::vector<std::u16string>& done,
                        std::int32_t nStep) {
    std::u16string note;
    const bool told = f && f.kind != FailureKind::Cancelled;
    if (told) {
        if (const std::u16string reason = ReasonUnder(f, shown); !reason.empty())
            note = u"原因：" + InertText(reason) + u"\n";
    }
    if (const std::u16string line = DoneLine(done, nStep); !line.empty())
        note += InertText(line) + u"\n";
    // The log line ends the note without a newline; when it is left out, the newline after the
    // finished items has to go.
    if (told)
        note += LogLine();
    else if (!note.empty())
        note.pop_back();
    return note;
}

std::u16string StepFailureNote(tagOprtData& od, std::u16string_view shown) {
    return StepNote(OprtFailure(od), shown, OprtDone(od), od.nStepRun);
}

}  // namespace kestrel
