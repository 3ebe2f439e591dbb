/*
 * Turns argv into a CliArgs and builds the usage texts, both with the help of one table of
 * commands. ParseCliArgs finds the command word first, answers help and version next, then reads
 * the options from left to right and last checks them against the command. It stops at the first
 * problem, with the reason in error and args filled only as far as parsing got. Options for
 * unattended runs are handed to ParseAutoOption during the loop and to CheckAutoOptions at the
 * end.
 */
#include "cli/CliArgs.h"

#include <charconv>
#include <cstring>

namespace {

constexpr const char* kAutomationUsage =
    "download、update 和 delete 还可加：\n"
    "  --dry-run             只列出要做的事，不做任何改动\n"
    "  --json                每个事件一行 JSON（标准输出）\n"
    "  --retry N             暂时的网络故障后最多重试 N 次（也用于读取数据目录）\n"
    "  --retry-max-time S    重试只在 S 秒之内进行\n"
    "  --stall S             低于 1 KB/s 持续 S 秒即算中断（download、update）\n"
    "  --limit-rate RATE     下载限速，如 500K、2M（download、update）\n";

struct CommandText {
    CliCommand command;
    const char* name;
    const char* args;
    const char* what;
};

constexpr CommandText kCommands[] = {
    {CliCommand::Info, "info", "--disk MOUNT", "显示手机的型号、屏幕、平台和数据地址，以及使用的文件夹"},
    {CliCommand::List, "list", "--disk MOUNT [--json]", "列出服务器提供的数据及其在电脑和手机上的状态"},
    {CliCommand::Download, "download", "--disk MOUNT (--all | --pick NAME ...)", "把所选数据下载到电脑"},
    {CliCommand::Update, "update", "--disk MOUNT (--all | --pick NAME ...) [--eject]",
     "下载所选数据并安装到手机；加 --eject 则成功后安全弹出手机"},
    {CliCommand::Delete, "delete", "--disk MOUNT (--all | --pick NAME ...) [--yes] [--eject]",
     "删除手机上的所选数据；加 --eject 则成功后安全弹出手机"},
    {CliCommand::Weather, "weather", "[--city CODE]", "显示所选城市的天气预报"},
    {CliCommand::Eject, "eject", "--disk MOUNT [--json]", "通过系统的磁盘服务（udisks2）安全弹出手机"},
};

// Gives null for None, which CliUsage takes as a request for the full list and CliCommandName
// turns into an empty string.
const CommandText* TextOf(CliCommand command) {
    for (const CommandText& c : kCommands)
        if (c.command == command)
            return &c;
    return nullptr;
}

CliCommand CommandOf(const std::string& word) {
    for (const CommandText& c : kCommands)
        if (word == c.name)
            return c.command;
    return CliCommand::None;
}

// A single dash other than -h does not mark an option, so a value such as -5 reaches the number
// checks.
bool IsOption(const char* s) { return std::strncmp(s, "--", 2) == 0 || std::strcmp(s, "-h") == 0; }
bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// Names padded to one column when every command is listed.
std::string UsageLine(const CommandText& c, bool column) {
    std::string name = c.name;
    // The width 8 fits download, the longest name. resize would cut a longer one, so a longer
    // command name needs a wider column.
    if (column)
        name.resize(8, ' ');
    return "kestrel-cli [--app-dir DIR] " + name + " " + c.args;
}

// The command word, skipping option values, so that an error anywhere on the line can
// name the command it belongs to.
std::string CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Must list each option that takes one value. If --disk were left out, --disk /mnt info
        // would have /mnt looked up as the command.
        if (a == "--app-dir" || a == "--disk" || a == "--city" || a == "--retry" || a == "--retry-max-time" ||
            a == "--stall" || a == "--limit-rate") {
            ++i;
        } else if (a == "--pick") {
            // Takes the same words as the --pick loop in ParseCliArgs, so both passes agree on the
            // command. In --pick A update, the word update is a name, not the command.
            while (i + 1 < argc && !IsOption(argv[i + 1]))
                ++i;
        } else if (!IsOption(argv[i])) {
            return a;
        }
    }
    return {};
}

}  // namespace

const char* CliCommandName(CliCommand command) {
    const CommandText* c = TextOf(command);
    return c ? c->name : "";
}

std::string CliUsage(CliCommand command) {
    if (const CommandText* c = TextOf(command))
        return "用法：" + UsageLine(*c, false) + "\n" + c->what + "。\n" +
               (command == CliCommand::Download || command == CliCommand::Update ||
                        command == CliCommand::Delete
                    ? kAutomationUsage
                    : "");
    std::string text = "用法：\n";
    for (const CommandText& c : kCommands)
        text += "  " + UsageLine(c, true) + "\n";
    text +=
        "  kestrel-cli --version\n"
        "  kestrel-cli [COMMAND] --help\n";
    return text + kAutomationUsage;
}

bool ParseCliArgs(int argc, char** argv, CliArgs& args, std::string& error) {
    args = CliArgs{};
    const std::string word = CommandWord(argc, argv);
    if (!word.empty()) {
        args.command = CommandOf(word);
        if (args.command == CliCommand::None) {
            error = "未知命令：" + word;
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i]))
            args.help = true;
        else if (std::strcmp(argv[i], "--version") == 0)
            args.version = true;
    }
    // Asking for help or the version is never a usage error, whatever else is given.
    if (args.help || args.version)
        return true;

    bool hasDisk = false;
    bool seenCommand = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop goes on
        // after it. A value that begins with -- counts as missing; a relative path like that has
        // to be written as ./--name.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc || IsOption(argv[i + 1])) {
                error = a + " 需要一个值";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (a == "--app-dir") {
            if (!value(args.appDir))
                return false;
        } else if (a == "--disk") {
            if (!value(args.disk))
                return false;
            hasDisk = true;
        } else if (a == "--json") {
            args.json = true;
        } else if (a == "--all") {
            args.all = true;
        } else if (a == "--yes") {
            args.yes = true;
        } else if (a == "--eject") {
            args.eject = true;
        } else if (a == "--pick") {
            // Names up to the next option; the option may be repeated.
            int taken = 0;
            while (i + 1 < argc && !IsOption(argv[i + 1])) {
                args.picks.emplace_back(argv[++i]);
                ++taken;
            }
            if (!taken) {
                error = "--pick 至少需要一个名称";
                return false;
            }
        } else if (int taken = ParseAutoOption(argc, argv, i, args.automation, error)) {
            // Zero means the option belongs elsewhere and the chain goes on below. Here taken is 1
            // or -1, and for -1 error is already set.
            if (taken < 0)
                return false;
        } else if (a == "--city") {
            std::string text;
            if (!value(text))
                return false;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), args.city);
            // from_chars stops at the first character that isn't a digit: 12a gives 12 with end at
            // the a, which the second test rejects. Empty text and numbers too big for int come
            // back in ec.
            if (ec != std::errc{} || end != text.data() + text.size() || args.city <= 0) {
                error = "--city 需要一个正整数";
                return false;
            }
            args.hasCity = true;
        } else if (!IsOption(argv[i]) && !seenCommand) {
            // CommandWord has already read this word. It is passed over once here, so that a
            // second bare word ends as a surplus argument.
            seenCommand = true;
        } else {
            error = IsOption(argv[i]) ? "未知选项：" + a : "多余的参数：" + a;
            return false;
        }
    }

    const CliCommand c = args.command;
    if (c == CliCommand::None) {
        error = "没有给出命令";
        return false;
    }
    const bool diskCommand = c != CliCommand::Weather;
    const bool chooses = c == CliCommand::Download || c == CliCommand::Update || c == CliCommand::Delete;
    if (diskCommand && !hasDisk) {
        error = "缺少 --disk MOUNT";
        return false;
    }
    if (!diskCommand && hasDisk) {
        error = "weather 没有 --disk 选项";
        return false;
    }
    if (args.json && !chooses && c != CliCommand::List && c != CliCommand::Eject) {
        error = "--json 只用于 list、download、update、delete 和 eject";
        return false;
    }
    if (args.yes && c != CliCommand::Delete) {
        error = "--yes 只用于 delete";
        return false;
    }
    if (args.eject && c != CliCommand::Update && c != CliCommand::Delete) {
        error = "--eject 只用于 update 和 delete";
        return false;
    }
    if (args.eject && args.automation.dryRun) {
        error = "--dry-run 不改动手机，不能与 --eject 同用";
        return false;
    }
    if (args.hasCity && c != CliCommand::Weather) {
        error = "--city 只用于 weather";
        return false;
    }
    // True when both or neither are given: --all with picks compares true with true, none of them
    // false with false. Exactly one way of choosing passes.
    if (chooses && args.all == !args.picks.empty()) {
        error = "请用 --all 或 --pick NAME ... 选择数据（二者选一）";
        return false;
    }
    if (!chooses && (args.all || !args.picks.empty())) {
        error = "--all 和 --pick 只用于 download、update 和 delete";
        return false;
    }
    return CheckAutoOptions(c, args.automation, error);
}
