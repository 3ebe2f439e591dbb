#pragma once
// What the fuzz targets share: a scratch folder and the input written to a file there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// A folder of this process below TMPDIR; scripts/fuzz points TMPDIR at a folder of its
// own and removes that.
const std::filesystem::path& FuzzWorkDir();

// Replaces the file with the input's bytes.
void WriteInput(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size);

// Ends the run with a message: the sanitizers' report is not the only failure.
[[noreturn]] void FuzzFail(const char* what);
