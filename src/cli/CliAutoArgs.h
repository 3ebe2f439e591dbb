#pragma once
// The options of kestrel-cli for unattended runs: retries, stall time, bandwidth cap and
// the plan without work.

#include <cstdint>
#include <string>
#include <string_view>

enum class CliCommand;

struct CliAuto {
    bool dryRun = false;            // --dry-run
    int retry = 0;                  // --retry N
    std::int64_t retryMaxTime = 0;  // --retry-max-time S; 0 = no cap
    std::int64_t stall = 0;         // --stall S; 0 = the downloader's own
    std::int64_t limitRate = 0;     // --limit-rate RATE in bytes per second; 0 = none
};

// The option at argv[i]: 1 taken (i moved past its value), 0 not one of these, -1 a bad
// value (error says why).
int ParseAutoOption(int argc, char** argv, int& i, CliAuto& a, std::string& error);
// After the whole line: false with the reason when an option does not fit the command.
bool CheckAutoOptions(CliCommand command, const CliAuto& a, std::string& error);
// "500K", "2M", "1G" (1024-based) or plain bytes per second; false for anything else.
bool ParseRate(std::string_view text, std::int64_t& bytesPerSecond);
