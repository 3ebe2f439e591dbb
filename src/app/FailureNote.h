#pragma once
// What a person reads under a failure's own text: why it failed and where the log that
// tells more is. The window's message box and kestrel-cli show the same lines.

#include "core/Failure.h"

#include <string>

namespace kestrel {

// "原因：…" when the record knows why, then "日志：<the log file>"; empty for no failure
// and for a cancel, which the person asked for.
std::u16string FailureNote(const Failure& f);

// The note only when the record knows why: a refusal the server gave in its own words
// needs none.
std::u16string ReasonNote(const Failure& f);

// The running or last operation step's note, for a box the step shows.
std::u16string StepFailureNote();

}  // namespace kestrel
