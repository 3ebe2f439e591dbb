#pragma once
// Small text helpers shared by the readers of configuration files, answers and headers.

#include <cstdint>
#include <string_view>

namespace kestrel::Str {

inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// s without the given characters at its start, its end, or both.
std::string_view TrimLeft(std::string_view s, std::string_view chars = kWhiteSpace);
std::string_view TrimRight(std::string_view s, std::string_view chars = kWhiteSpace);
std::string_view Trim(std::string_view s, std::string_view chars = kWhiteSpace);

// ASCII letters match without regard to case; every other byte must be the same.
bool EqualsNoCase(std::string_view a, std::string_view b);

// What a number too long for the result becomes.
enum class Overflow {
    Wrap32,    // wraps around in 32 bits, as the platform's profile functions do
    Saturate,  // stays at the largest 64-bit value
};

// The decimal number at the start of s: an optional sign, digits up to the first other
// character (0 without any). hasDigits tells whether any digit came. Readers that skip
// leading blanks as atoi does trim them first.
std::int64_t LeadingNumber(std::string_view s, Overflow overflow, bool* hasDigits = nullptr);

}  // namespace kestrel::Str
