#pragma once
// Writing package zips whose bulk is incompressible, so downloads take visible time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct DemoEntry {
    std::string name;       // inside the zip, "/" separators
    std::int64_t size = 0;  // bytes in all
    std::string stamp;      // written at stampOffset (the rest is filler)
    std::int32_t stampOffset = 0;
    bool text = false;  // small compressible text instead of random filler
};

// The bytes of one entry: deterministic for its name and seed.
std::string DemoEntryBytes(const DemoEntry& entry, std::uint64_t seed);

// Writes the zip; false with a message on stderr when the file cannot be written.
bool WriteDemoZip(const std::filesystem::path& zipPath, const std::vector<DemoEntry>& entries,
                  std::uint64_t seed);

// Writes the entries unpacked below base, as the install would leave them.
bool WriteDemoFiles(const std::filesystem::path& base, const std::vector<DemoEntry>& entries,
                    std::uint64_t seed);
