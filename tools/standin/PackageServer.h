#pragma once
// Fault switches of the package half, set from the command line before it is registered.

#include <string>

// Adds switches for every file from a list such as "cut=1000,rate=65536".
// False (with a reason) for an unknown switch or a bad number.
bool AddPackageFaults(const std::string& switches, std::string& error);

// The text `--help` prints for the package half.
const char* PackageServerHelp();
