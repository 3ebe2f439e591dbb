/*
 * Works out a dry run in two stages: MakeInstallPlan or MakeDeletePlan builds a CliPlan from the
 * checked records, then PlanLines or PlanJson renders it. Items refer to records by index, so
 * rendering needs the same tagKSDataInfo with its records unchanged. The install plan follows the
 * real steps in order: download actions and PC space first, then, for an update, phone actions and
 * card space. The action strings are the link between the stages: JSON prints them as they are,
 * and ActionText puts them into words.
 */
#include "cli/CliPlan.h"

#include "app/ProgressText.h"
#include "cli/CliFormat.h"
#include "device/Device.h"
#include "device/PcFile.h"
#include "operations/CardSpace.h"
#include "operations/LoadWeb.h"
#include "operations/OprtData.h"

#include <algorithm>
#include <cstring>

namespace {

// The package counts as present when the version recorded for the PC equals the catalogue's,
// whatever files exist.
bool OnPc(const tagKSDataVer& r) { return std::strncmp(r.szPCVer, r.szVer, sizeof r.szVer) == 0; }

std::int64_t FileSize(const std::u16string& path) {
    // A path too long for the limit gives -1, which the callers treat as no usable file.
    return path.size() < KS_MAX_PATH ? PcGetFileSize(path.c_str()) : -1;
}

// What a package already on the PC takes on the phone's card, as the install counts it;
// a package still to be downloaded is known only by the catalogue's size.
CardNeed OnCard(const tagKSDataInfo& info, const tagKSDataVer& r, CDevice* pDevice) {
    CardNeed need;
    const std::u16string zip =
        std::u16string(U16View(info.szPCPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
    if (pDevice && OnPc(r) && zip.size() < KS_MAX_PATH &&
        !MeasurePackageOnCard(zip.c_str(), pDevice->m_szAppPath, &need))
        need = CardNeed{};
    return need;
}

std::string Trimmed(std::int64_t n) {
    std::string s = GetDataSizeStr(n);
    return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

// The download step's view of one package that is not yet on the PC, as its transfer
// loop will find it: complete, resumable from an offset, or from the start.
void DownloadAction(const tagKSDataInfo& info, const tagKSDataVer& r, CliPlanItem& item) {
    const std::u16string zip =
        std::u16string(U16View(info.szPCPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
    // A zip of the full size needs no transfer even if the recorded PC version differs; item.bytes
    // stays 0.
    if (FileSize(zip) == r.nSize) {
        item.actions.push_back("on_pc");
        return;
    }
    std::int64_t offset = 0;
    // The .td1 file counts as resumable only at the package's full size, so its length says
    // nothing about progress; the offset comes from the .td2 file.
    if (FileSize(zip + u".td1") == r.nSize) {
        const std::u16string resume = zip + u".td2";
        offset = resume.size() < KS_MAX_PATH ? ReadResumeOffset(resume.c_str()) : 0;
        // An offset at or past the end cannot be resumed. With nSize 1000, an offset of 400 gives
        // "resume" with 600 bytes left, while 1000 gives "download" of all 1000.
        if (offset >= r.nSize)
            offset = 0;
    }
    item.actions.push_back(offset > 0 ? "resume" : "download");
    item.from = offset;
    item.bytes = r.nSize - offset;
}

std::string ActionText(const std::string& action, const CliPlanItem& item, const tagKSDataVer& r) {
    if (action == "on_pc")
        return "已在电脑上";
    if (action == "download")
        return "下载 " + Trimmed(item.bytes);
    if (action == "resume")
        return "从第 " + std::to_string(item.from) + " 字节续传 " + Trimmed(item.bytes);
    if (action == "remove")
        return r.szPNDVer[0] ? "删除手机上的 " + Narrow(r.szPNDVer) : "删除手机上的数据";
    // Whatever matches no branch above reads as an installation, so a new action needs its own
    // branch.
    return "安装到手机（" + Trimmed(r.nUnzipSize) + "）";
}

std::string SpaceLine(const char* where, const CliPlanSpace& s) {
    std::string line = std::string(where) + "：";
    // The free space is still shown if known, although nothing depends on it here.
    if (!s.checked)
        return line + "不需要检查空间" + (s.known ? "（可用 " + Trimmed(s.free) + "）" : "");
    line += "需要 " + Trimmed(s.needed) + "，可用 " + (s.known ? Trimmed(s.free) : "未知");
    return line + (s.enough ? "：空间足够" : "：空间不够，不能进行");
}

std::string SpaceJson(const CliPlanSpace& s) {
    // Unknown free space becomes null, so a reader cannot mistake it for a full disk.
    return "{\"checked\": " + std::string(s.checked ? "true" : "false") +
           ", \"needed\": " + std::to_string(s.needed) +
           ", \"free\": " + (s.known ? std::to_string(s.free) : "null") +
           ", \"enough\": " + (s.enough ? "true" : "false") + "}";
}

}  // namespace

CliPlan MakeInstallPlan(const tagOprtData& od, bool withInstall, std::int64_t speed) {
    const tagKSDataInfo& info = od.stData.stDataInfo;
    CDevice* pDevice = od.pDevice;
    CliPlan plan;
    plan.install = true;
    plan.speed = speed;
    const tagKSDataVer* recs = info.pDataVers.get();
    // Without a record array the count is taken as 0, whatever nDataNum says, and the plan stays
    // empty.
    const int n = recs ? info.nDataNum : 0;

    // The download step: the same totals as its space check.
    std::int64_t total = 0, done = 0, inPartial = 0, unzipNeed = 0;
    int toFetch = 0;
    for (int i = 0; i < n; ++i) {
        const tagKSDataVer& r = recs[i];
        if (!r.bCheck[CHECK_INSTALL] || !r.szVer[0])
            continue;
        CliPlanItem item;
        item.index = i;
        // Overwritten on each pass, not summed: after the loop it holds the last chosen package's
        // size, which the first phone check uses.
        unzipNeed = r.nUnzipSize;
        total += r.nSize;
        if (OnPc(r)) {
            done += r.nSize;
            item.actions.push_back("on_pc");
        } else {
            ++toFetch;
            const std::u16string part = std::u16string(U16View(info.szPCPath)) + u"\\" +
                                        std::u16string(U16View(r.szSubUrl)) + u".td1";
            // The whole length of a .td1 file counts as space already taken on the disk, even
            // where its content is still to be fetched.
            if (const std::int64_t len = FileSize(part); len > 0)
                inPartial += len;
            DownloadAction(info, r, item);
            plan.bytes += item.bytes;
        }
        plan.items.push_back(std::move(item));
    }
    if (toFetch > 0) {
        plan.pc.checked = true;
        // Space and transfer differ. With 100 bytes already on the PC and a 300-byte package whose
        // .td1 is full size and resumes at 100, needed is 400 - 100 - 300 = 0, yet plan.bytes is
        // 200.
        plan.pc.needed = total - done - inPartial;
        const SpaceCheck c = CheckPcFreeSpace(od, plan.pc.needed);
        plan.pc.known = c.bKnown;
        plan.pc.free = c.nFree;
        plan.pc.enough = c.bEnough;
    } else {
        // Nothing to fetch: the call only supplies the free space for display, and checked stays
        // false and enough true.
        const SpaceCheck c = CheckPcFreeSpace(od, 0);
        plan.pc.known = c.bKnown;
        plan.pc.free = c.nFree;
    }
    if (!withInstall)
        return plan;

    // The install step: a check for the last chosen package first, then one per package.
    // Each package's check is made here against what is free now less what the packages
    // before it take on the card; what removing old data frees is not counted.
    const SpaceCheck first = CheckPndFreeSpace(pDevice, unzipNeed);
    plan.phone.checked = true;
    plan.phone.known = first.bKnown;
    plan.phone.free = first.nFree;
    plan.phone.needed = unzipNeed;
    plan.phone.enough = first.bEnough;
    std::int64_t unpacked = 0, entries = 0;
    for (CliPlanItem& item : plan.items) {
        const tagKSDataVer& r = recs[item.index];
        // Such a record keeps its download action but gets no phone actions and takes no card
        // space.
        if (r.nState == STATE_NO_DATA)
            continue;
        // Follows the download action and precedes "install", because the order in the list is the
        // order shown.
        if (r.szPNDVer[0])
            item.actions.push_back("remove");
        item.actions.push_back("install");
        const CardNeed need = OnCard(info, r, pDevice);
        // Takes the larger of the catalogue's and the measured size, so a package that could not
        // be measured still counts.
        unpacked += std::max(r.nUnzipSize, need.nBytes);
        entries += need.nEntries;
        // The running sum stands for the packages before this one: sizes of 300 and 500 ask for
        // 300, then 800. A negative nFreeEntries skips the entry limit. The verdict can only turn
        // to false here, so a failed first check stands.
        if (!CheckPndFreeSpace(pDevice, unpacked).bEnough ||
            (need.nFreeEntries >= 0 && entries > need.nFreeEntries))
            plan.phone.enough = false;
    }
    // The first check may ask for more than the sum, for instance when the last chosen package was
    // skipped as having no data.
    plan.phone.needed = std::max(plan.phone.needed, unpacked);
    return plan;
}

CliPlan MakeDeletePlan(const tagKSDataInfo& info) {
    CliPlan plan;
    const tagKSDataVer* recs = info.pDataVers.get();
    const int n = recs ? info.nDataNum : 0;
    // Records before nNeedNum are not considered for deletion; a negative value starts at 0.
    for (int i = info.nNeedNum < 0 ? 0 : info.nNeedNum; i < n; ++i) {
        const tagKSDataVer& r = recs[i];
        if (!r.bCheck[CHECK_DELETE] || !r.szVer[0] || r.nState == STATE_NO_DATA)
            continue;
        CliPlanItem item;
        item.index = i;
        item.actions.push_back("remove");
        plan.items.push_back(std::move(item));
    }
    // The space fields keep their defaults, so Ok() is true for a delete plan.
    return plan;
}

std::vector<std::string> PlanLines(const CliPlan& plan, const tagKSDataInfo& info) {
    std::vector<std::string> lines = {"试运行：以下操作都不会进行，也不改动任何文件。"};
    for (const CliPlanItem& item : plan.items) {
        const tagKSDataVer& r = info.pDataVers[item.index];
        std::string line = "  " + PadRight(U8(r.szName), 16) + "  ";
        for (std::size_t k = 0; k < item.actions.size(); ++k)
            line += (k ? "，" : "") + ActionText(item.actions[k], item, r);
        lines.push_back(line);
    }
    if (!plan.install)
        return lines;
    lines.push_back("要下载：" + Trimmed(plan.bytes));
    lines.push_back(SpaceLine("电脑", plan.pc));
    if (plan.phone.checked)
        lines.push_back(SpaceLine("手机", plan.phone));
    // With nothing to download, a time estimate would have no meaning.
    if (plan.bytes == 0)
        return lines;
    // Also keeps the division away from zero. It drops fractions: 2500 bytes at 1000 per second
    // give 2 seconds.
    if (plan.speed > 0)
        lines.push_back("按上次测得的" + kestrel::SpeedText(plan.speed) + "，下载约需 " +
                        kestrel::Clock(plan.bytes / plan.speed));
    else
        lines.push_back("下载所需时间未知：还没有测得过速度");
    return lines;
}

std::string PlanJson(const CliPlan& plan, const tagKSDataInfo& info, const std::string& command) {
    std::string doc = "{\n  \"command\": " + JsonString(command) + ",\n  \"packages\": [";
    for (std::size_t k = 0; k < plan.items.size(); ++k) {
        const CliPlanItem& item = plan.items[k];
        const tagKSDataVer& r = info.pDataVers[item.index];
        doc += k ? ",\n    {" : "\n    {";
        doc += "\"index\": " + std::to_string(item.index) + ", \"szName\": " + JsonString(U8(r.szName)) +
               ", \"actions\": [";
        for (std::size_t a = 0; a < item.actions.size(); ++a)
            doc += (a ? ", " : "") + JsonString(item.actions[a]);
        doc += "], \"from\": " + std::to_string(item.from) + ", \"bytes\": " + std::to_string(item.bytes) +
               ", \"nSize\": " + std::to_string(r.nSize) +
               ", \"nUnzipSize\": " + std::to_string(r.nUnzipSize) +
               ", \"szVer\": " + JsonString(Narrow(r.szVer)) +
               ", \"szPCVer\": " + JsonString(Narrow(r.szPCVer)) +
               ", \"szPNDVer\": " + JsonString(Narrow(r.szPNDVer)) + "}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket gets its own line.
    doc += plan.items.empty() ? "],\n" : "\n  ],\n";
    doc += "  \"bytes\": " + std::to_string(plan.bytes) + ",\n";
    doc += "  \"pc\": " + SpaceJson(plan.pc) + ",\n";
    doc += "  \"phone\": " + SpaceJson(plan.phone) + ",\n";
    doc += "  \"speed\": " + (plan.speed > 0 ? std::to_string(plan.speed) : std::string("null")) + ",\n";
    // Unlike the lines for a person, this gives 0 seconds when nothing is to be downloaded and the
    // speed is known.
    doc +=
        "  \"seconds\": " + (plan.speed > 0 ? std::to_string(plan.bytes / plan.speed) : std::string("null")) +
        ",\n";
    doc += "  \"ok\": " + std::string(plan.Ok() ? "true" : "false") + "\n}\n";
    return doc;
}
