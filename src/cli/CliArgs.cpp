#include "cli/CliArgs.h"

#include <charconv>
#include <cstring>

const char* const kCliUsage =
    "用法：\n"
    "  kestrel-cli [--app-dir DIR] info     --disk MOUNT\n"
    "  kestrel-cli [--app-dir DIR] list     --disk MOUNT [--json]\n"
    "  kestrel-cli [--app-dir DIR] download --disk MOUNT (--all | --pick NAME ...)\n"
    "  kestrel-cli [--app-dir DIR] update   --disk MOUNT (--all | --pick NAME ...)\n"
    "  kestrel-cli [--app-dir DIR] delete   --disk MOUNT (--all | --pick NAME ...) [--yes]\n"
    "  kestrel-cli [--app-dir DIR] weather  [--city CODE]\n"
    "download、update 和 delete 还可加：\n"
    "  --dry-run             只列出要做的事，不做任何改动\n"
    "  --json                每个事件一行 JSON（标准输出）\n"
    "  --retry N             暂时的网络故障后最多重试 N 次（也用于读取数据目录）\n"
    "  --retry-max-time S    重试只在 S 秒之内进行\n"
    "  --stall S             低于 1 KB/s 持续 S 秒即算中断（download、update）\n"
    "  --limit-rate RATE     下载限速，如 500K、2M（download、update）\n";

namespace {

CliCommand CommandOf(const std::string& word) {
    if (word == "info") return CliCommand::Info;
    if (word == "list") return CliCommand::List;
    if (word == "download") return CliCommand::Download;
    if (word == "update") return CliCommand::Update;
    if (word == "delete") return CliCommand::Delete;
    if (word == "weather") return CliCommand::Weather;
    return CliCommand::None;
}

bool IsOption(const char* s) { return std::strncmp(s, "--", 2) == 0; }

}  // namespace

bool ParseCliArgs(int argc, char** argv, CliArgs& args, std::string& error) {
    args = CliArgs{};
    bool hasDisk = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
            if (taken < 0)
                return false;
        } else if (a == "--city") {
            std::string text;
            if (!value(text))
                return false;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), args.city);
            if (ec != std::errc{} || end != text.data() + text.size() || args.city <= 0) {
                error = "--city 需要一个正整数";
                return false;
            }
            args.hasCity = true;
        } else if (!IsOption(argv[i]) && args.command == CliCommand::None) {
            args.command = CommandOf(a);
            if (args.command == CliCommand::None) {
                error = "未知命令：" + a;
                return false;
            }
        } else {
            error = "多余的参数：" + a;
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
    if (args.json && !chooses && c != CliCommand::List) {
        error = "--json 只用于 list、download、update 和 delete";
        return false;
    }
    if (args.yes && c != CliCommand::Delete) {
        error = "--yes 只用于 delete";
        return false;
    }
    if (args.hasCity && c != CliCommand::Weather) {
        error = "--city 只用于 weather";
        return false;
    }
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
