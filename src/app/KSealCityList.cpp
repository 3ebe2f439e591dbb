// The catalogue load: identify the phone on the chosen volume, ask the web service for
// its packages, build the catalogue and check it against PC and phone.

#include "app/KSeal.h"

#include "app/FailureNote.h"
#include "app/ServiceHint.h"
#include "catalogue/CheckData.h"
#include "catalogue/DataVer.h"
#include "core/Ini.h"
#include "core/KSPath.h"
#include "core/Log.h"
#include "core/Text.h"
#include "device/IdentFile.h"
#include "device/PcFile.h"
#include "device/UDiskRegistry.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "operations/OprtData.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

// A value that becomes one folder name below the PC data folder: anything that would
// climb out of it or name another folder is refused.
bool IsFolderName(std::u16string_view name) {
    if (name.find_first_of(u"\\/:") != std::u16string_view::npos)
        return false;
    return name.find_first_not_of(u'.') != std::u16string_view::npos;
}

// A request that ended while the load was being cancelled says so, whatever it met on its
// way out, so that the cancel is told exactly once.
kestrel::Failure WebFailure(const CWebGlobal& web, kestrel::FailureKind kind, std::u16string_view text,
                            long status = 0) {
    if (web.bAbort.load())
        return kestrel::Failure(kestrel::FailureKind::Cancelled, u"已经取消操作!");
    return kestrel::Failure(status ? kestrel::FailureKind::Server : kind, text)
        .Answer(status, U16ToUtf8(web.stWebUrl.MapData));
}

// One load of the engine's catalogue; the first failure ends it, and its text is the one
// shown.
class CatalogueLoad {
public:
    explicit CatalogueLoad(CKSeal& seal) : m_seal(seal) {}
    void Run(const std::u16string& mountPoint);
    void Fail(kestrel::Failure f) {
        if (!m_seal.stCityListFailure)
            m_seal.stCityListFailure = std::move(f);
    }
    void Fail(kestrel::FailureKind kind, std::u16string_view text) { Fail(kestrel::Failure(kind, text)); }

private:
    CKSeal& m_seal;
};

void CatalogueLoad::Run(const std::u16string& mountPoint) {
    CKSeal& seal = m_seal;
    tagKSPath& paths = seal.stOprtData.stPath;
    std::shared_ptr<CUDisk> disk = GetUDisk(mountPoint);
    const std::u16string root = mountPoint + u"\\velantordata50";
    const std::u16string config = root + u"\\.ImageOnSDCard22\\config";
    // The data root must be the card's own folder: through a link, every install and
    // delete would land somewhere else.
    struct stat rootStat {};
    if (::lstat(ToFsPath(root).c_str(), &rootStat) == 0 && S_ISLNK(rootStat.st_mode))
        return Fail(kestrel::FailureKind::Phone, u"手机上的velantordata50不是真实的文件夹，无法使用该设备！");
    switch (GetIdentFileState(config.c_str())) {
    case IdentFileState::Missing:
        return Fail(kestrel::FailureKind::Phone, u"机型未知，请首先运行Kestrel导航");
    case IdentFileState::NotAFile:
        return Fail(kestrel::FailureKind::Phone, u"Kestrel导航的配置文件无效，请下载新程序重新安装！");
    case IdentFileState::Regular:
        break;
    }

    CIni ini;
    ini.SetPath(config);
    char16_t model[KS_MAX_PATH] = {};
    ini.Read(u"info", u"model", u"", model, KS_MAX_PATH);
    if (!model[0])
        return Fail(kestrel::FailureKind::Phone, u"Kestrel导航的配置中没有设备型号，请下载新程序重新安装！");
    char16_t engineVer[20] = {};
    const bool engineWhole = ini.Read(u"info", u"mek_version", u"", engineVer, 20);
    if (!engineVer[0])
        return Fail(kestrel::FailureKind::Phone,
                    u"Kestrel导航的配置中没有引擎版本号，请下载新程序重新安装！");
    // Cut, the server would be asked for another engine's data.
    if (!engineWhole)
        return Fail(kestrel::Failure(kestrel::FailureKind::Phone, u"Kestrel导航的配置中的引擎版本号无效！")
                        .Because(u"引擎版本号超过 19 个字符"));
    if (!IsFolderName(U16View(model)))
        return Fail(kestrel::FailureKind::Phone, u"Kestrel导航的配置中的设备型号无效！");

    (void)CStrDeal::Copy(paths.szDeviceName, U16View(model));  // read into a field this size
    (void)CStrDeal::Copy(disk->m_szName, U16View(model));
    // Cut to the record's size, the data root would be another folder.
    if (!CStrDeal::Copy(disk->m_szAppPath, root) || !CStrDeal::Copy(disk->m_szDataPath, root + u"\\mapdata"))
        return Fail(
            kestrel::Failure(kestrel::FailureKind::PathTooLong, u"手机的数据文件夹路径太长，无法使用该设备！")
                .At(ToFsPath(root)));
    char16_t platform[128] = {};
    ini.Read(u"info", u"platform", u"", platform, 128);
    (void)CStrDeal::Copy(disk->m_szSystem, platform[0] ? U16View(platform) : u"未知平台");  // 128 of 128
    const std::int32_t width = ini.Read(u"info", u"screen_width", 0);
    const std::int32_t height = ini.Read(u"info", u"screen_height", 0);
    if (width != 0 && height != 0) {
        char pixel[32];
        std::snprintf(pixel, sizeof pixel, "%d*%d", width, height);
        (void)CStrDeal::Copy(disk->m_szPixel, std::string_view(pixel));  // 32 of 128
    } else {
        (void)CStrDeal::Copy(disk->m_szPixel, u"未知像素");
    }

    tagKSData& data = seal.stOprtData.stData;
    tagKSDataInfo& info = data.stDataInfo;
    if (!CStrDeal::Copy(data.szPNDPath, root))
        return Fail(
            kestrel::Failure(kestrel::FailureKind::PathTooLong, u"手机的数据文件夹路径太长，无法使用该设备！")
                .At(ToFsPath(root)));
    info.FreeDataVer();
    info.nNeedNum = 0;
    info.nDataNum = 0;

    seal.SetDeviceState(disk.get());

    // The records come filled: a bad number in the answer fails the query itself.
    kestrel::Result<MapDataList> list = seal.stWeb.GetMapDataInfo(U16View(engineVer));
    if (!list)
        return Fail(
            WebFailure(seal.stWeb, kestrel::FailureKind::Network, list.error().text, list.error().status)
                .Because(kestrel::MissingAddressReason(seal, kestrel::WebService::MapData)));

    if (list->baseUrl && !CStrDeal::Copy(info.szWebPath, *list->baseUrl))
        return Fail(kestrel::FailureKind::Server, u"获取的地图数据信息中的下载地址无效！");
    char ver[20] = {};
    const bool whole =
        CStrDeal::Copy(ver, U16ToUtf8(list->version)) && CStrDeal::Copy(info.szVer, list->version);
    if (list->version.empty())
        return Fail(kestrel::FailureKind::Server, u"获取的地图数据信息不含有数据版本号，请与！");
    // A version cut to its field would name another version's folder.
    if (!whole || !IsFolderName(U16View(info.szVer)))
        return Fail(kestrel::FailureKind::Server, u"获取的地图数据信息中的数据版本号无效！");

    const std::u16string pcPath = std::u16string(U16View(paths.szDataPath)) + u"\\" +
                                  std::u16string(U16View(model)) + u"\\" +
                                  std::u16string(U16View(info.szVer));
    // Cut to the record's size, the folder would be another one, made and written in.
    if (!CStrDeal::Copy(info.szPCPath, pcPath)) {
        info.szPCPath[0] = 0;
        return Fail(kestrel::Failure(kestrel::FailureKind::PathTooLong,
                                     u"电脑上的数据文件夹路径太长，请把程序放到路径较短的文件夹中！")
                        .At(ToFsPath(pcPath)));
    }
    if (seal.bMakePcFolder && !PcCreateFolder(info.szPCPath)) {
        const int error = errno;
        return Fail(kestrel::Failure(kestrel::FailureKind::Disk,
                                     u"无法在程序文件夹中建立数据文件夹，请确认程序所在的文件夹可以写入！")
                        .At(ToFsPath(pcPath), error));
    }

    info.pDataVers = std::move(list->pDataVers);
    info.nDataNum = list->nDataNum;
    info.nNeedNum = list->nNeedNum;
    // A package address that could reach outside the PC data folder makes the whole
    // catalogue suspect: none of it is offered.
    for (std::int32_t i = 0; i < info.nDataNum; ++i) {
        const tagKSDataVer& r = info.pDataVers[i];
        if (!IsSafeSubUrl(U16View(r.szSubUrl))) {
            const std::u16string text =
                u"获取的地图数据信息中“" + std::u16string(U16View(r.szName)) + u"”的下载地址无效！";
            info.FreeDataVer();
            info.nNeedNum = 0;
            info.nDataNum = 0;
            return Fail(kestrel::FailureKind::Server, text);
        }
    }

    BeginOprtData(seal.stOprtData, disk.get());
    CheckPngDataZip(disk.get(), info.szPCPath, disk->m_szAppPath, info.pDataVers.get(), info.nDataNum);
}

}  // namespace

void CKSeal::StartCityList(std::u16string_view mountPoint) {
    if (bCityListRunning.load())
        return;
    if (tCityList.joinable())
        tCityList.join();  // a finished load
    bCheckData = 1;
    if (frmMainWnd) {
        if (stUserParam.bKnowNotice)
            frmMainWnd->OnFunc_ClickDataManage(-2);
        else
            frmMainWnd->OnFunc_ShowNotice();
    }
    bCityListRunning = true;
    StopAtExit();
    tCityList = std::thread(&CKSeal::GetCityList, this, std::u16string(mountPoint));
}

void CKSeal::GetCityList(const std::u16string& mountPoint) {
    stCityListFailure = {};
    CatalogueLoad load(*this);
    try {
        load.Run(mountPoint);
    } catch (const std::exception& e) {
        CLogEx::LogException(e);
        load.Fail(WebFailure(stWeb, kestrel::FailureKind::Other, FailureText(e)));
    }
    if (stCityListFailure)
        stCityListFailure.Log();
    if (hMainWnd)
        hMainWnd->RunOnUiThread([this] { EndCityList(); });
    else
        EndCityList();
    bCityListRunning = false;
}

void CKSeal::EndCityList() {
    bCheckData = 0;
    if (!frmMainWnd)
        return;
    if (!stCityListFailure.text.empty()) {
        frmMainWnd->ShowFailure(stCityListFailure.text, kestrel::FailureNote(stCityListFailure));
        frmMainWnd->OnFunc_GetDeviceRoot(nullptr);
    } else if (frmMainWnd->IsDataManageShown()) {
        frmMainWnd->OnFunc_ClickDataManage(-1);
    }
}
