#pragma once

#include <cstddef>

// One byte more than libcurl takes for a text option.
inline constexpr std::size_t kOverlongOption = 8000001;
