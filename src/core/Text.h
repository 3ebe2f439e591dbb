#pragma once
// Text handling shared by the whole core: the records keep fixed UTF-16 and byte
// buffers, the file system and the log speak UTF-8. All conversions live here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int KS_MAX_PATH = 260;

// UTF-8 <-> UTF-16. Invalid input is replaced with U+FFFD, never dropped silently.
std::u16string Utf8ToU16(std::string_view utf8);
std::string U16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Length of a NUL-terminated UTF-16 text (0 for null).
std::size_t U16Len(const char16_t* s);
inline std::u16string_view U16View(const char16_t* s) { return {s ? s : u"", U16Len(s)}; }

// Length of a narrow text inside a fixed buffer: stops at the first NUL or at the end.
std::size_t BoundedLen(const char* s, std::size_t cap);

// In the records both "\" and "/" separate, so a backslash that is a character of a Linux
// name (a card labelled KR4\BS) is kept there as this private-use character instead.
inline constexpr char16_t kNameBackslash = u'\uF05C';

// A backslash path as the file system wants it: UTF-8 with "/" separators.
std::string ToFsPath(std::u16string_view path);
// The reverse: a file system path in the backslash form the records keep.
std::u16string FromFsPath(std::string_view fsPath);
// The same path with "/" separators, as shown to the user.
std::u16string ToNativePath(std::u16string_view path);

// Text from outside (a server, a package, a phone) as a person is shown it: C0 and C1
// controls, DEL, the line and paragraph separators and the bidirectional controls each
// become '?', so that such text can neither start a line of its own, reorder what is
// shown around it nor steer a terminal. Invalid UTF-8 stays as it is.
bool IsInertControl(char32_t c);
std::u16string InertText(std::u16string_view text);
std::string InertText(std::string_view utf8);

// Bounded copies into fixed buffers: cut at a character boundary, always terminated.
// 1 when the whole text fits; 0 when it was cut (or there is no buffer). A cut path or name
// names another file: callers that copy one refuse on 0. Every caller of Copy says what a
// cut means: a text from outside is refused, one that fits by construction says why.
class CStrDeal {
public:
    static int StringToTCHAR(std::u16string_view str, char16_t* pszDest, int nDestSize);
    // Converts to narrow text in the system code page (UTF-8 here) before copying.
    static int StringToChar(std::u16string_view str, char* pszDest, int nDestSize);
    // Narrow text that already is in the system code page.
    static int CopyChar(std::string_view str, char* pszDest, int nDestSize);

    template <std::size_t N>
    [[nodiscard]] static int Copy(char16_t (&dest)[N], std::u16string_view str) {
        return StringToTCHAR(str, dest, static_cast<int>(N));
    }
    template <std::size_t N>
    [[nodiscard]] static int Copy(char16_t (&dest)[N], std::string_view utf8) {
        return StringToTCHAR(Utf8ToU16(utf8), dest, static_cast<int>(N));
    }
    template <std::size_t N>
    [[nodiscard]] static int Copy(char (&dest)[N], std::string_view str) {
        return CopyChar(str, dest, static_cast<int>(N));
    }
};
