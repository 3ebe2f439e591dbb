#pragma once
// The HTTP client's failures in the user's language: a short Chinese text for each
// libcurl result code, as the platform's own network texts read on a Chinese desktop.
// The code itself belongs in the log, not in front of the user.

#include <curl/curl.h>

#include <string_view>

namespace kestrel {

// The text for a libcurl result code (CURLcode); a general one for codes not listed.
std::u16string_view CurlErrorText(int nCode);
// The text for a request h that ended with nCode, told by what it met: libcurl reports a
// reply that is no HTTP as an unsupported protocol and a header beyond its limit as
// running out of memory, which would mislead the user.
std::u16string_view CurlFailureText(CURL* h, int nCode);

}  // namespace kestrel
