#pragma once
// --dry-run: what download, update or delete would do with the chosen records, worked
// out from the catalogue, the files on the PC and the free space, without changing
// anything.

#include "catalogue/DataVer.h"

#include <cstdint>
#include <string>
#include <vector>

class CDevice;
struct tagOprtData;

struct CliPlanItem {
    int index = 0;
    // In order: "on_pc", "download" or "resume" (the download step); "remove" and
    // "install" (on the phone).
    std::vector<std::string> actions;
    std::int64_t from = 0;   // resume offset
    std::int64_t bytes = 0;  // to download
};

struct CliPlanSpace {
    bool checked = false;     // the real run makes this check
    bool known = false;       // the free space could be read
    std::int64_t needed = 0;  // bytes the check asks room for
    std::int64_t free = 0;
    bool enough = true;  // the check's verdict
};

struct CliPlan {
    bool install = false;  // download or update (else delete)
    std::vector<CliPlanItem> items;
    std::int64_t bytes = 0;  // to download in all
    CliPlanSpace pc, phone;
    std::int64_t speed = 0;  // the last measured download speed, bytes per second; 0 unknown
    bool Ok() const { return pc.enough && phone.enough; }
};

// withInstall: update (the install step follows the download). Reads files and free
// space only.
CliPlan MakeInstallPlan(const tagOprtData& od, bool withInstall, std::int64_t speed);
CliPlan MakeDeletePlan(const tagKSDataInfo& info);

// The plan as lines for a person, and as one JSON document.
std::vector<std::string> PlanLines(const CliPlan& plan, const tagKSDataInfo& info);
std::string PlanJson(const CliPlan& plan, const tagKSDataInfo& info, const std::string& command);
