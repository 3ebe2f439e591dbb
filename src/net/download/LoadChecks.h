#pragma once
// The downloader's judgement of a server's answer to a file request, one check per
// header: each gives the error text to record, or null when the answer passes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel {

// The decimal number at the start of text as the platform's atoi reads it: blanks,
// optional sign, digits (0 without any), saturating. hasDigits tells whether any came.
std::int64_t LeadingNumber(std::string_view s, bool* hasDigits = nullptr);

// The status code (0 when none could be read). A fresh request needs 200, a resume 206.
const char16_t* StatusError(int nStatus, std::uint64_t dwStart);

// A resume's Content-Range ("bytes FIRST-LAST/TOTAL") must start at the resume offset.
const char16_t* RangeError(std::optional<std::string_view> contentRange, std::uint64_t dwStart);

// Content-Length plus the bytes before it give the file's total length, which must fit
// a file offset (signed 64-bit).
struct LengthCheck {
    const char16_t* error = nullptr;
    std::int64_t nTotal = -1;
};
LengthCheck CheckLength(std::optional<std::string_view> contentLength, std::uint64_t dwBefore);

}  // namespace kestrel
