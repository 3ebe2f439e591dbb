#pragma once
// Texts kestrel-cli prints: state words, JSON strings, terminal-safe text. The size,
// speed and clock texts are the data panel's (app/ProgressText.h).

#include <cstdint>
#include <string>
#include <string_view>

struct tagKSDataVer;

// The state of a record in words.
std::string StateWord(std::int32_t nState);
// A narrow field of a record (version texts) as UTF-8; invalid bytes become U+FFFD.
std::string NarrowField(const char* field, std::size_t cap);
template <std::size_t N>
std::string Narrow(const char (&field)[N]) {
    return NarrowField(field, N);
}
// A text of a record or a path as UTF-8.
std::string U8(const char16_t* s);
// Control characters replaced (InertText), so that text read from a phone or a server
// cannot steer the terminal or start a line.
std::string Printable(std::string_view utf8);
// Columns a UTF-8 text takes on a terminal (East Asian wide characters count 2).
int DisplayWidth(std::string_view utf8);
// Cuts a UTF-8 text to at most cols columns.
std::string FitWidth(std::string_view utf8, int cols);
// Pads with spaces on the right to cols columns.
std::string PadRight(std::string_view utf8, int cols);
// A JSON string literal for UTF-8 text, with quotes.
std::string JsonString(std::string_view utf8);
