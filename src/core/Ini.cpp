#include "core/Ini.h"

#include "core/Bytes.h"
#include "core/FdIo.h"
#include "core/StrUtil.h"
#include "core/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>

namespace {

// Larger files are not configuration files; they read as missing and are not rewritten.
constexpr off_t kMaxIniBytes = 16 * 1024 * 1024;

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

// The file's text as UTF-8 without its byte-order mark.
struct IniText {
    Encoding enc = Encoding::Utf8;
    std::string body;
};

enum class LoadResult { Ok, Missing, Failed };

LoadResult ReadAll(const std::string& path, std::string& bytes) {
    // Non-blocking: a FIFO in place of the file must not hang the reader; it is refused
    // below with anything else that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniBytes) {
        ::close(fd);
        return LoadResult::Failed;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return LoadResult::Ok;
}

LoadResult Load(const std::u16string& path, IniText& text) {
    if (path.empty())
        return LoadResult::Failed;
    std::string bytes;
    const LoadResult r = ReadAll(ToFsPath(path), bytes);
    if (r != LoadResult::Ok)
        return r;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.enc = Encoding::Utf16Le;
        std::u16string wide;
        wide.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(
                kestrel::Bytes::ReadLe16(reinterpret_cast<const unsigned char*>(bytes.data() + i)));
        text.body = U16ToUtf8(wide);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text.enc = Encoding::Utf8Bom;
        text.body = bytes.substr(3);
    } else {
        text.enc = Encoding::Utf8;
        text.body = std::move(bytes);
    }
    return LoadResult::Ok;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    return kestrel::Str::TrimRight(kestrel::Str::TrimLeft(s, kestrel::Str::kBlanks), " \t\r");
}

bool SameName(std::string_view a, std::string_view b) { return kestrel::Str::EqualsNoCase(a, b); }

// Where a section and a key lie in the text.
struct Lookup {
    bool bSection = false;
    // Offset after the last non-blank line of the section (after its line end, if any).
    std::size_t nSectionEnd = 0;
    bool bSectionEndHasEol = true;
    bool bKey = false;
    // The raw value: after "=" and the blanks behind it, up to the line end.
    std::size_t nValueBegin = 0;
    std::size_t nValueEnd = 0;
};

Lookup Find(std::string_view body, std::string_view section, std::string_view key) {
    Lookup res;
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t nl = body.find('\n', pos);
        const std::size_t lineEnd = nl == std::string_view::npos ? body.size() : nl;
        const std::size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
        std::string_view raw = body.substr(pos, lineEnd - pos);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string_view line = Trim(raw);

        if (!line.empty() && line.front() == '[') {
            if (inSection)
                break;  // the first section of that name is the one that counts
            std::string_view name = line.substr(1);
            if (const auto close = name.find(']'); close != std::string_view::npos)
                name = name.substr(0, close);
            if (SameName(Trim(name), section)) {
                inSection = true;
                res.bSection = true;
                res.nSectionEnd = next;
                res.bSectionEndHasEol = nl != std::string_view::npos;
            }
        } else if (inSection && !line.empty()) {
            res.nSectionEnd = next;
            res.bSectionEndHasEol = nl != std::string_view::npos;
            const auto eq = line.find('=');
            if (line.front() != ';' && eq != std::string_view::npos &&
                SameName(Trim(line.substr(0, eq)), key)) {
                res.bKey = true;
                std::size_t v = static_cast<std::size_t>(line.data() - body.data()) + eq + 1;
                while (v < pos + raw.size() && IsBlank(body[v]))
                    ++v;
                res.nValueBegin = v;
                res.nValueEnd = pos + raw.size();
                return res;
            }
        }
        pos = next;
    }
    return res;
}

// The value as the profile functions hand it out: trimmed, matching quotes removed.
std::string_view CleanValue(std::string_view raw) {
    std::string_view v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

std::optional<std::u16string> ReadValue(const std::u16string& path, std::u16string_view section,
                                        std::u16string_view key) {
    IniText text;
    if (Load(path, text) != LoadResult::Ok)
        return std::nullopt;
    const Lookup l = Find(text.body, U16ToUtf8(section), U16ToUtf8(key));
    if (!l.bKey)
        return std::nullopt;
    return Utf8ToU16(
        CleanValue(std::string_view(text.body).substr(l.nValueBegin, l.nValueEnd - l.nValueBegin)));
}

// One line of the file: a line break in a value would start a key of its own.
std::string OneLine(std::u16string_view text) {
    std::string s = U16ToUtf8(text);
    if (const auto br = s.find_first_of("\r\n"); br != std::string::npos)
        s.resize(br);
    return s;
}

std::string LineEnd(std::string_view body) {
    const auto nl = body.find('\n');
    return nl != std::string_view::npos && nl > 0 && body[nl - 1] == '\r' ? "\r\n" : "\n";
}

// A crash or a full disk while writing leaves the old file, never half of it. The
// file keeps its permissions.
bool WriteAll(const std::string& path, const std::string& bytes) {
    struct stat st {};
    std::optional<mode_t> mode;
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    return ReplaceFile(path, bytes, mode);
}

// A file whose write bits are all off is read-only, even for a superuser.
bool IsReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::string Encode(const IniText& text) {
    switch (text.enc) {
    case Encoding::Utf8:
        return text.body;
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text.body;
    case Encoding::Utf16Le: {
        const std::u16string wide = Utf8ToU16(text.body);
        std::string out = "\xFF\xFE";
        out.reserve(2 + wide.size() * 2);
        for (char16_t c : wide) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    }
    }
    return text.body;
}

}  // namespace

std::int32_t CIni::Read(std::u16string_view szSection, std::u16string_view szKey,
                        std::int32_t nDefault) const {
    const auto value = ReadValue(m_strPath, szSection, szKey);
    if (!value || value->empty())
        return nDefault;
    const std::string v = U16ToUtf8(*value);
    // Overlong numbers wrap around in 32 bits, as the platform's conversion does.
    return static_cast<std::int32_t>(kestrel::Str::LeadingNumber(v, kestrel::Str::Overflow::Wrap32));
}

bool CIni::Read(std::u16string_view szSection, std::u16string_view szKey, std::u16string_view szDefault,
                char16_t* szBuf, std::int32_t nSize) const {
    if (!szBuf || nSize <= 0)
        return false;
    // The default may lie in the buffer itself: take it out before the copy.
    const std::u16string value = ReadValue(m_strPath, szSection, szKey).value_or(std::u16string(szDefault));
    return CStrDeal::StringToTCHAR(value, szBuf, nSize) != 0;
}

void CIni::Write(std::u16string_view szSection, std::u16string_view szKey, std::u16string_view szValue) {
    const std::string section = OneLine(szSection);
    const std::string key = OneLine(szKey);
    if (section.empty() || key.empty())
        return;
    const std::string value = OneLine(szValue);

    IniText text;
    const LoadResult r = Load(m_strPath, text);
    if (r == LoadResult::Failed)
        return;
    const std::string path = ToFsPath(m_strPath);
    if (r == LoadResult::Ok && IsReadOnly(path))
        return;

    std::string& body = text.body;
    const std::string eol = LineEnd(body);
    const Lookup l = Find(body, section, key);
    if (l.bKey) {
        body.replace(l.nValueBegin, l.nValueEnd - l.nValueBegin, value);
    } else if (l.bSection) {
        body.insert(l.nSectionEnd, (l.bSectionEndHasEol ? "" : eol) + key + "=" + value + eol);
    } else {
        if (!body.empty() && body.back() != '\n')
            body += eol;
        body += "[" + section + "]" + eol + key + "=" + value + eol;
    }
    WriteAll(path, Encode(text));
}

void CIni::Write(std::u16string_view szSection, std::u16string_view szKey, std::int32_t nValue) {
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, nValue);
    Write(szSection, szKey, Utf8ToU16(std::string_view(digits, res.ptr)));
}
