#pragma once
// The HTTP client's failures in the user's language: a short Chinese text for each
// libcurl result code, as the platform's own network texts read on a Chinese desktop.
// The code itself belongs in the log, not in front of the user.

#include <string_view>

namespace kestrel {

// The text for a libcurl result code (CURLcode); a general one for codes not listed.
std::u16string_view CurlErrorText(int nCode);

}  // namespace kestrel
