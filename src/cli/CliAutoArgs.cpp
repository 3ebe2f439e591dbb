/*
 * Reads the dry-run, retry, time and rate options into CliAuto, then checks that they fit the
 * command. ParseAutoOption is offered one argument at a time and judges only that option's own
 * value; CheckAutoOptions looks at the filled struct after the whole line, since options may come
 * in any order. Zero stands for not given there, so --retry 0 counts as no --retry.
 */
#include "cli/CliAutoArgs.h"

#include "cli/CliArgs.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t kMaxRetries = 1000;
constexpr std::int64_t kMaxSeconds = 7 * 24 * 3600;

// True only when the whole text is one number: 5s stops at the s and fails. A minus sign passes,
// so the callers check the range.
bool Whole(std::string_view text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc{} && p == end;
}

}  // namespace

bool ParseRate(std::string_view text, std::int64_t& bytesPerSecond) {
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            unit = 1024;
            break;
        case 'm':
        case 'M':
            unit = 1024 * 1024;
            break;
        case 'g':
        case 'G':
            unit = 1024 * 1024 * 1024;
            break;
        default:
            break;
        }
        if (unit != 1)
            text.remove_suffix(1);
    }
    std::int64_t n = 0;
    // Dividing the limit by unit tests for overflow before n * unit is formed. 500K gives 500 *
    // 1024 = 512000; a lone K leaves empty text and fails.
    if (!Whole(text, n) || n <= 0 || n > std::numeric_limits<std::int64_t>::max() / unit)
        return false;
    bytesPerSecond = n * unit;
    return true;
}

int ParseAutoOption(int argc, char** argv, int& i, CliAuto& a, std::string& error) {
    const std::string name = argv[i];
    if (name == "--dry-run") {
        a.dryRun = true;
        return 1;
    }
    // Points at the field the seconds go to; null for the options handled by name below and for
    // those not known here.
    std::int64_t* seconds = name == "--retry-max-time" ? &a.retryMaxTime
                            : name == "--stall"        ? &a.stall
                                                       : nullptr;
    if (!seconds && name != "--retry" && name != "--limit-rate")
        return 0;
    if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
        error = name + " 需要一个值";
        return -1;
    }
    // i is the caller's loop index, so moving it here keeps the value from being read as an
    // argument of its own.
    const std::string value = argv[++i];
    std::int64_t n = 0;
    if (name == "--limit-rate") {
        if (!ParseRate(value, a.limitRate)) {
            error = "--limit-rate 需要一个速度，如 500K、2M 或字节数";
            return -1;
        }
        return 1;
    }
    if (name == "--retry") {
        if (!Whole(value, n) || n < 0 || n > kMaxRetries) {
            error = "--retry 需要 0 到 1000 之间的整数";
            return -1;
        }
        a.retry = static_cast<int>(n);
        return 1;
    }
    if (!Whole(value, n) || n <= 0 || n > kMaxSeconds) {
        error = name + " 需要一个正整数（秒）";
        return -1;
    }
    *seconds = n;
    return 1;
}

bool CheckAutoOptions(CliCommand c, const CliAuto& a, std::string& error) {
    const bool transfers = c == CliCommand::Download || c == CliCommand::Update;
    const bool operates = transfers || c == CliCommand::Delete;
    // A retry also covers reading the catalogue, so info and list accept it though they transfer
    // no packages.
    const bool catalogue = c != CliCommand::Weather && c != CliCommand::Eject && c != CliCommand::None;
    if (a.dryRun && !operates) {
        error = "--dry-run 只用于 download、update 和 delete";
        return false;
    }
    if (a.retry && !catalogue) {
        error = "--retry 不用于 weather 和 eject";
        return false;
    }
    if (a.retryMaxTime && !a.retry) {
        error = "--retry-max-time 需要与 --retry 一起使用";
        return false;
    }
    if ((a.stall || a.limitRate) && !transfers) {
        error = std::string(a.stall ? "--stall" : "--limit-rate") + " 只用于 download 和 update";
        return false;
    }
    return true;
}
