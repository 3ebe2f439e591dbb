/*
 * Drives engine steps against folders of a temporary directory, one playing the phone and one the
 * program's data on the PC. A test builds records, zips packages for them and hands the records to
 * SetCatalogue, which copies them into the engine's stOprtData. Run then carries out one step on
 * the test's own thread, and Result, Oprt and Boxes read the outcome from the messages the host
 * recorded. Steps share the one stOprtData and the one list of messages, so a test that runs
 * several clears the host in between.
 */
#include "EngineFixture.h"

void Engine::SetUp() {
    fs::create_directories(Root() / "mapdata");
    fs::create_directories(PcFolder());
    // The tests report device changes themselves.
    m_seal.StartEngine(m_host, m_view,
                       {.bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
    m_view.Clear();
    // 100 GB lies far above the spare room either check keeps, so space plays no part until a test
    // sets its own seam.
    const auto plenty = [](const char16_t*, std::int64_t* n) {
        *n = kPlenty;
        return 1;
    };
    m_seams.Set(&kestrel::CoreSeams::pcFreeSpace, plenty).Set(&kestrel::CoreSeams::pndFreeSpace, plenty);
    m_host.SetSnapshot([this](TestHost::Record& r) {
        r.curSize = m_seal.stOprtData.stMsg.nCurSize;
        r.totalSize = m_seal.stOprtData.stMsg.nTotalSize;
        // The download timer's tick carries only the counters; the worker may be writing
        // the text meanwhile, as the panel knows.
        if (!(r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD))
            r.stateText = U16View(m_seal.stOprtData.stMsg.szText);
    });

    m_phone = GetUDisk(Utf8ToU16((m_tmp / "phone").string()));
    EXPECT_TRUE(CStrDeal::Copy(m_phone->m_szAppPath, WinPath(Root())));
    EXPECT_TRUE(CStrDeal::Copy(m_phone->m_szName, u"ModelX"));
    m_seal.SetDeviceState(m_phone.get());
    // The engine's data must name the same root as the device's m_szAppPath, and the PC folder
    // that MakePackage fills, or a step would look where the test put nothing.
    EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.szPNDPath, WinPath(Root())));
    EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szPCPath, WinPath(PcFolder())));
}

void Engine::TearDown() {
    // Handlers capture locals of the test body, which are gone by now, so both callbacks are taken
    // out before StopEngine can cause another message.
    m_host.SetSnapshot(nullptr);
    m_host.SetHandler(nullptr);
    m_seal.StopEngine();
    m_phone.reset();
}

// The folder name sub yields the paths: beijing gives city\beijing.zip and the stamp
// \mapdata\dbdata\beijing\map.dat. The 15 characters of V13.2.1102.0030 fit the 16 bytes at offset
// 4 with one NUL left. The sizes are nominal, not measured from a package.
tagKSDataVer Engine::City(const std::u16string& name, const std::u16string& sub, const char* ver) {
    tagKSDataVer r{};
    r.nLevel = 1;
    r.nType = 0;
    EXPECT_TRUE(CStrDeal::Copy(r.szName, name));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubDir, sub));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubUrl, u"city\\" + sub + u".zip"));
    EXPECT_TRUE(CStrDeal::Copy(r.szVerFile, u"\\mapdata\\dbdata\\" + sub + u"\\map.dat"));
    r.nVerOffset = 4;
    r.nVerLength = 16;
    EXPECT_TRUE(CStrDeal::Copy(r.szVer, std::string_view(ver)));
    r.nSize = 1000;
    r.nUnzipSize = 2000;
    return r;
}

tagKSDataVer Engine::Traffic(const char* ver) {
    tagKSDataVer r{};
    r.nLevel = 1;
    r.nType = 1;
    EXPECT_TRUE(CStrDeal::Copy(r.szName, u"交通信息"));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubDir, u"\\mapdata\\tmc"));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubUrl, u"tmc.zip"));
    EXPECT_TRUE(CStrDeal::Copy(r.szVerFile, u"\\mapdata\\tmc\\tmcdata\\tmcmap0.dat"));
    r.nVerOffset = 4;
    r.nVerLength = 16;
    EXPECT_TRUE(CStrDeal::Copy(r.szVer, std::string_view(ver)));
    r.nSize = 1000;
    r.nUnzipSize = 2000;
    return r;
}

tagKSDataVer Engine::Theme() {
    tagKSDataVer r{};
    r.nLevel = 1;
    r.nType = 6;
    EXPECT_TRUE(CStrDeal::Copy(r.szName, u"界面主题"));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubDir, u"\\."));
    EXPECT_TRUE(CStrDeal::Copy(r.szSubUrl, u"theme.zip"));
    EXPECT_TRUE(CStrDeal::Copy(r.szVerFile, u"\\Theme50.dat"));
    r.nVerOffset = 8;
    r.nVerLength = 8;
    EXPECT_TRUE(CStrDeal::Copy(r.szVer, std::string_view("2.6.0.1")));
    return r;
}

tagKSDataVer Engine::Group(const std::u16string& name) {
    tagKSDataVer r{};
    r.nLevel = 1;
    EXPECT_TRUE(CStrDeal::Copy(r.szName, name));
    return r;
}

void Engine::SetCatalogue(const std::vector<tagKSDataVer>& records, std::int32_t nNeedNum) {
    auto& info = m_seal.stOprtData.stData.stDataInfo;
    // A failed ASSERT leaves only this function, not the test. On success the engine holds copies,
    // so results are read through Rec while the caller's records stay as they were.
    ASSERT_EQ(info.AllocDataVer(static_cast<std::int32_t>(records.size())), 1);
    for (std::size_t i = 0; i < records.size(); ++i)
        info.pDataVers[i] = records[i];
    info.nNeedNum = nNeedNum;
}

// For a city this gives HHHH, the version padded with NULs to 16 bytes, then tail: 24 bytes in
// all. A version longer than nVerLength is cut.
std::string Engine::StampBytes(const tagKSDataVer& r, const std::string& ver) {
    std::string bytes(static_cast<std::size_t>(r.nVerOffset), 'H');
    std::string stamp = ver;
    stamp.resize(static_cast<std::size_t>(r.nVerLength), '\0');
    return bytes + stamp + "tail";
}

// The stamp path begins with a separator, which substr drops, as joining an absolute path would
// discard the folders before it. The record must therefore have a stamp path.
void Engine::WriteStamp(const tagKSDataVer& r, const std::string& ver) {
    ::WriteFile(m_tmp / "phone/velantordata50" / ToFsPath(U16View(r.szVerFile)).substr(1),
                StampBytes(r, ver));
}

std::int64_t Engine::MakePackage(const tagKSDataVer& r, const std::vector<std::string>& files) {
    const fs::path stage = m_tmp / "stage" / U16ToUtf8(U16View(r.szSubDir));
    fs::remove_all(stage);
    const std::string stampFile = ToFsPath(U16View(r.szVerFile));
    for (const auto& f : files) {
        if (!stampFile.empty() && "/" + f == stampFile)
            ::WriteFile(stage / f, StampBytes(r, r.szVer));
        else
            ::WriteFile(stage / f, "data of " + f + " " + std::string(r.szVer));
    }
    const fs::path zip = PcFolder() / ToFsPath(U16View(r.szSubUrl));
    EXPECT_TRUE(MakeZip(zip, stage, files));
    return static_cast<std::int64_t>(fs::file_size(zip));
}

std::int32_t Engine::Run(std::int32_t nOperate, std::int32_t nStep) {
    CDevice* pDevice = m_seal.stOprtData.pDevice;
    // Begins afresh each time, which clears the cancel flag and the failure an earlier step left.
    BeginOprtData(m_seal.stOprtData, pDevice);
    return Operate(m_seal.stOprtData, pDevice, 0, nOperate, nStep).ok() ? 1 : 0;
}

TestHost::Record Engine::Result() {
    auto isResult = [](const TestHost::Record& r) {
        return r.msg == UMSG_OPERATE && (r.lParam == MSG_DONE || r.lParam == MSG_FAIL);
    };
    // The result is posted, so it may arrive after Run has returned. The first match wins, so an
    // old result would be taken if the host had not been cleared.
    EXPECT_TRUE(m_host.WaitFor(isResult, std::chrono::seconds(10)));
    for (const auto& r : m_host.Records())
        if (isResult(r))
            return r;
    return {};
}

std::vector<TestHost::Record> Engine::Oprt(std::int32_t code) const {
    std::vector<TestHost::Record> out;
    for (const auto& r : m_host.Records(UMSG_OPERATE))
        if (r.lParam == code)
            out.push_back(r);
    return out;
}

std::vector<std::u16string> Engine::Boxes() const {
    std::vector<std::u16string> out;
    for (const auto& r : m_host.Records(UMSG_SHOWMSG))
        out.push_back(r.text);
    return out;
}

void Engine::ExpectPhoneGoneResult() {
    // Result waits first, so that the counts below are taken after the message has come in.
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"未能完成操作!");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Oprt(MSG_FAIL).size(), 1u);
    const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
    EXPECT_EQ(f.kind, kestrel::FailureKind::DeviceGone);
    EXPECT_NE(f.Reason().find(u"手机已断开连接"), std::u16string::npos) << U16ToUtf8(f.Reason());
}
