#pragma once
// The command line of kestrel-cli.

#include "cli/CliAutoArgs.h"

#include <string>
#include <vector>

enum class CliCommand { None, Info, List, Download, Update, Delete, Weather, Eject };

struct CliArgs {
    CliCommand command = CliCommand::None;
    bool help = false;               // --help / -h: the usage of the command, or of all
    bool version = false;            // --version
    std::string appDir;              // --app-dir, empty when not given
    std::string disk;                // --disk
    bool json = false;               // list --json; events of download, update, delete
    bool all = false;                // --all
    std::vector<std::string> picks;  // --pick NAME ...
    bool yes = false;                // delete --yes
    bool eject = false;              // update, delete --eject: let go of the phone after success
    bool hasCity = false;
    int city = 0;        // weather --city CODE
    CliAuto automation;  // --dry-run, --retry, --stall, --limit-rate ...
};

// Parses argv; false with the reason in error when the line is not a valid command.
bool ParseCliArgs(int argc, char** argv, CliArgs& args, std::string& error);

// The usage of one command, or of every command for CliCommand::None.
std::string CliUsage(CliCommand command);
// "info", "list", ...; "" for CliCommand::None.
const char* CliCommandName(CliCommand command);
