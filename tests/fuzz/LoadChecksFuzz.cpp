// Arbitrary header values through the downloader's checks of a file answer: the first
// four bytes are the resume offset, the rest holds a status line's code, Content-Range
// and Content-Length separated by line breaks (an offset with its top bit set is moved
// up by 8 bits, past 4 GiB). Besides the sanitizers' findings, a length that passes but
// does not fit a file offset, or a resume accepted at another offset, is a failure.

#include "FuzzSupport.h"

#include "core/Bytes.h"
#include "net/download/LoadChecks.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// The next part up to a line break; none once the input is used up.
std::optional<std::string_view> Next(std::string_view& rest) {
    if (rest.empty())
        return std::nullopt;
    const std::size_t nl = rest.find('\n');
    const std::string_view part = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    // Offsets past 4 GiB reach the checks as the same numbers; the seeds keep their layout.
    const std::uint64_t dwStart = std::uint64_t{kestrel::Bytes::ReadLe32(data)} << (data[3] & 0x80 ? 8 : 0);
    std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::optional<std::string_view> status = Next(rest);
    const std::optional<std::string_view> range = Next(rest);
    const std::optional<std::string_view> length = Next(rest);

    bool digits = false;
    const std::int64_t code = status ? kestrel::LeadingNumber(*status, &digits) : 0;
    const int nStatus = code >= 0 && code < 1000 ? static_cast<int>(code) : 0;
    if (!kestrel::StatusError(nStatus, dwStart) && nStatus != (dwStart == 0 ? 200 : 206))
        FuzzFail("an unexpected status passed");

    if (!kestrel::RangeError(range, dwStart) &&
        static_cast<std::uint64_t>(kestrel::LeadingNumber(range->substr(6))) != dwStart)
        FuzzFail("a resume passed at another offset");

    const kestrel::LengthCheck check = kestrel::CheckLength(length, dwStart);
    if (!check.error && (check.nTotal < 0 || static_cast<std::uint64_t>(check.nTotal) < dwStart))
        FuzzFail("a length passed that the downloader cannot hold");
    if (check.error && check.nTotal != -1)
        FuzzFail("a refused length came with a total");
    return 0;
}
