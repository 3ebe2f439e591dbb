#pragma once
// Runs a program as the tests' user would: its own stdout and stderr captured, no
// terminal, an environment of the test's choosing, and optionally a Ctrl-C.

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int code = -1;  // exit code; 128 + signal when it was killed
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::map<std::string, std::string> env;  // set on top of the test's environment
    std::vector<std::string> unset;          // removed from it
    // Polled while the program runs; the first true sends it interruptSignal.
    std::function<bool()> interruptWhen;
    int interruptSignal = SIGINT;
    int timeoutSeconds = 60;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
