#include "app/FailureNote.h"

#include "app/KSeal.h"
#include "core/Log.h"
#include "core/Text.h"
#include "operations/OprtData.h"

namespace kestrel {

std::u16string FailureNote(const Failure& f) {
    if (!f || f.kind == FailureKind::Cancelled)
        return {};
    std::u16string note;
    if (const std::u16string reason = f.Reason(); !reason.empty())
        note = u"原因：" + InertText(reason) + u"\n";  // names from outside stay on this line
    return note + u"日志：" + g_stDefaultLog.GetPath();
}

std::u16string ReasonNote(const Failure& f) { return f.Reason().empty() ? std::u16string() : FailureNote(f); }

std::u16string StepFailureNote() { return FailureNote(OprtFailure(CKSeal::stOprtData)); }

}  // namespace kestrel
