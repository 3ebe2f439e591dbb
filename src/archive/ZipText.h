#pragma once
// The result codes of the zip calls in the user's language, for the reason of a failure.

#include "archive/Unzip.h"

#include <string_view>

namespace kestrel {

// What a result code says happened; a general text for codes not listed.
std::u16string_view ZipResultText(ZRESULT zr);

}  // namespace kestrel
