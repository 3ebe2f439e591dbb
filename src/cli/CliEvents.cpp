/*
 * Writes events as JSON objects, one per line, to stdout. Head opens the object, Field appends
 * further members, and the event's method adds the closing brace and passes the finished line to
 * Write, the one place here that touches stdout.
 */
#include "cli/CliEvents.h"

#include "cli/CliFormat.h"
#include "core/Text.h"

#include <cstdio>

namespace {

// Starts with a comma, so it has to follow Head. jsonValue goes in as it stands: text must have
// passed through JsonString, while numbers, true and null come bare.
std::string Field(std::string_view name, std::string_view jsonValue) {
    return ", " + JsonString(name) + ": " + std::string(jsonValue);
}

std::string Number(std::int64_t n) { return std::to_string(n); }

// Unknown figures are null rather than a made-up number.
std::string NumberOrNull(std::int64_t n) { return n < 0 ? "null" : std::to_string(n); }

std::string Head(std::string_view event) { return "{\"event\": " + JsonString(event); }

}  // namespace

std::string CCliEvents::ProgressLine(const Progress& p) {
    char ratio[32];
    // Clamped to 0..1, so 1.02 is written as 1.0000 and a negative ratio as 0.0000.
    std::snprintf(ratio, sizeof ratio, "%.4f", p.ratio < 0 ? 0.0 : p.ratio > 1 ? 1.0 : p.ratio);
    std::string line = Head("progress") + Field("step", JsonString(p.step)) + Field("ratio", ratio) +
                       Field("unit", JsonString(p.bytes ? "bytes" : "items")) +
                       Field("done", Number(p.done)) + Field("total", Number(p.total));
    // Item counts leave these three members out; byte counts carry them each time, as null when
    // there is no figure.
    if (p.bytes) {
        line += Field("speed", NumberOrNull(p.speed)) + Field("remaining", NumberOrNull(p.remaining)) +
                Field("limit", p.limit > 0 ? Number(p.limit) : "null");
    }
    return line + "}";
}

void CCliEvents::OnProgress(const Progress& p) { Write(ProgressLine(p)); }

void CCliEvents::OnItem(int index, std::string_view name, std::string_view state, int nState) {
    Write(Head("item") + Field("index", Number(index)) + Field("name", JsonString(name)) +
          Field("state", JsonString(state)) + Field("nState", Number(nState)) + "}");
}

void CCliEvents::OnText(std::string_view kind, std::string_view text) {
    Write(Head("text") + Field("kind", JsonString(kind)) + Field("text", JsonString(text)) + "}");
}

void CCliEvents::OnRetry(const Retry& r) {
    Write(Head("retry") + Field("what", JsonString(r.what)) + Field("attempt", Number(r.attempt)) +
          Field("retries", Number(r.retries)) + Field("wait", Number(r.wait)) +
          Field("retryAfter", r.retryAfter ? "true" : "false") + Field("reason", JsonString(r.reason)) + "}");
}

void CCliEvents::OnEject(std::string_view status, bool done, std::string_view text) {
    Write(Head("eject") + Field("status", JsonString(status)) + Field("done", done ? "true" : "false") +
          Field("text", JsonString(text)) + "}");
}

void CCliEvents::OnEnd(int code, std::string_view text, const kestrel::Failure& failure,
                       const StepEnd& step) {
    const char* event = code == 0 ? "done" : code == 130 ? "cancelled" : "failed";
    std::string line = Head(event) + Field("code", Number(code)) + Field("text", JsonString(text));
    if (code != 0 && code != 130) {
        // A failed run without a record still gets a kind. After a step, step.reason is used even
        // when empty, in place of the record's own reason.
        const kestrel::FailureKind kind = failure ? failure.kind : kestrel::FailureKind::Other;
        line += Field("kind", JsonString(kestrel::KindName(kind))) +
                Field("reason", JsonString(step.bStep ? step.reason : U16ToUtf8(failure.Reason())));
    }
    // Code 130 passes as well, so a cancelled run also lists the packages it finished, in the form
    // ["A", "B"].
    if (code != 0 && !step.done.empty()) {
        std::string names;
        for (const std::string& name : step.done)
            names += (names.empty() ? "" : ", ") + JsonString(name);
        line += Field("done", "[" + names + "]");
    }
    Write(line + "}");
}

// The lock keeps lines from different threads from mixing, since text and newline go out in two
// calls. The flush hands each line to a reader on a pipe at once instead of when the buffer fills.
void CCliEvents::Write(const std::string& line) {
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
