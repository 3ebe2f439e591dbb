#pragma once
// kestrel-cli --json on download, update and delete: one JSON object per line on
// stdout, each written whole. The fields are a stable interface (README).

#include "core/Failure.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CCliEvents {
public:
    struct Progress {
        std::string step;    // "download", "install", "delete"
        double ratio = 0;    // 0..1
        bool bytes = false;  // done/total count bytes (else entries or packages)
        std::int64_t done = 0, total = 0;
        std::int64_t speed = -1;      // bytes per second; < 0 unknown
        std::int64_t remaining = -1;  // seconds; < 0 unknown
        std::int64_t limit = 0;       // --limit-rate in bytes per second; 0 none
    };
    struct Retry {
        std::string what;         // the package's name, or "" for the catalogue query
        int attempt = 0;          // 1 for the first retry
        int retries = 0;          // --retry
        std::int64_t wait = 0;    // seconds
        bool retryAfter = false;  // the wait is the server's Retry-After
        std::string reason;       // the failure's text
    };

    void OnProgress(const Progress& p);
    void OnItem(int index, std::string_view name, std::string_view state, int nState);
    // kind: "status" (what is being done) or "message" (a message or result text).
    void OnText(std::string_view kind, std::string_view text);
    void OnRetry(const Retry& r);
    // The phone let go of, or why not: status is EjectStatusName's word, done whether the
    // phone may now be pulled out.
    void OnEject(std::string_view status, bool done, std::string_view text);
    // The last line: "done" (code 0), "cancelled" (130) or "failed" (any other code). A
    // failed line says why: the kind of the record that ended the run ("other" without
    // one) and its reason ("" when not known); after a step, the reason as the message
    // box gives it and, when it finished any, the packages done before it failed.
    struct StepEnd {
        bool bStep;  // no initializer: {} must work as a default argument inside the class
        std::string reason;
        std::vector<std::string> done;
    };
    void OnEnd(int code, std::string_view text, const kestrel::Failure& failure = {},
               const StepEnd& step = {});

    // The document as one line; exposed for the tests of the field forms.
    static std::string ProgressLine(const Progress& p);

private:
    void Write(const std::string& line);
    std::mutex m_mutex;
};
