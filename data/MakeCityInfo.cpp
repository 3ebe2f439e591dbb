// Writes the weather city table "CityInfo.dat" from its text source (cities.tsv):
// a little-endian int32 count, then 44-byte records (adcode, area code, level as
// little-endian int32, name as 16 UTF-16LE code units, zero-terminated).

#include "core/Text.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shifts the bytes out from the low end, so the host's byte order does not matter; the cast to
// unsigned keeps the shifts plain for negative values. 110000 (0x1ADB0) becomes B0 AD 01 00.
void PutLe32(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kestrel-mkcity cities.tsv CityInfo.dat\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    // Records are gathered in memory because the count stands before them and is known only after
    // the last line. It also means that a rejected line ends the run before the output file is
    // opened and truncated.
    std::string records;
    std::int32_t count = 0;
    int provinces = 0;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // The binary stream keeps the CR of a CRLF line end, which would otherwise become the last
        // character of the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string level, adcode, code, name;
        // The name takes the rest of the line, further tabs included; an empty name fails here
        // too, since nothing is left to extract.
        if (!std::getline(fields, level, '\t') || !std::getline(fields, adcode, '\t') ||
            !std::getline(fields, code, '\t') || !std::getline(fields, name)) {
            std::cerr << argv[1] << ":" << lineNo << ": expected four tab-separated fields\n";
            return 1;
        }
        const std::u16string wide = Utf8ToU16(name);
        const int lev = std::stoi(level);
        // Length is counted in UTF-16 units, so a surrogate pair uses two of the 15. The last test
        // ties level 0 to the first record: it must have that level and no later one may.
        if (wide.empty() || wide.size() > 15 || lev < 0 || lev > 2 || (count == 0) != (lev == 0)) {
            std::cerr << argv[1] << ":" << lineNo << ": bad level or name (1-15 characters)\n";
            return 1;
        }
        // Keeps the level 1 records below the 64 entries of nProvStart in tagKSCityInfos.
        if (lev == 1 && ++provinces > 63) {
            std::cerr << argv[1] << ":" << lineNo << ": more than 63 provinces\n";
            return 1;
        }
        PutLe32(records, std::stoi(adcode));
        PutLe32(records, std::stoi(code));
        PutLe32(records, lev);
        // Writes all 16 units whatever the name's length, which keeps the record at 12 + 32 = 44
        // bytes and leaves at least one zero at the end.
        for (std::size_t i = 0; i < 16; ++i) {
            const char16_t c = i < wide.size() ? wide[i] : 0;
            records += static_cast<char>(c & 0xFF);
            records += static_cast<char>(c >> 8);
        }
        ++count;
    }
    std::string out;
    PutLe32(out, count);
    out += records;
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    return 0;
}
