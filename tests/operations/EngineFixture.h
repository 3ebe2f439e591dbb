#pragma once
// A phone folder with the navigation data root, a PC data folder, the test host as main
// window, and a catalogue to fill: the ground of every engine test.

#include "EngineKit.h"
#include "RecordingView.h"
#include "SeamsGuard.h"
#include "TempDir.h"
#include "TestHost.h"

#include "app/KSeal.h"
#include "catalogue/DataVer.h"
#include "core/KSPath.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class Engine : public ::testing::Test {
protected:
    static constexpr std::int64_t kPlenty = 100'000'000'000;

    void SetUp() override;
    void TearDown() override;

    // Records, as the catalogue load makes them.
    static tagKSDataVer City(const std::u16string& name, const std::u16string& sub, const char* ver);
    static tagKSDataVer Traffic(const char* ver);
    static tagKSDataVer Theme();
    static tagKSDataVer Group(const std::u16string& name);
    void SetCatalogue(const std::vector<tagKSDataVer>& records, std::int32_t nNeedNum = 0);
    tagKSDataVer& Rec(int i) { return m_seal.stOprtData.stData.stDataInfo.pDataVers[i]; }

    // The phone's data root, and a version stamp the way the navigation app writes it.
    fs::path Root() const { return m_tmp / "phone/velantordata50"; }
    void WriteStamp(const tagKSDataVer& r, const std::string& ver);
    // The bytes of such a stamp file.
    static std::string StampBytes(const tagKSDataVer& r, const std::string& ver);
    // A package zip in the catalogue's PC folder holding the given files below the data
    // root (a city's stamp file gets its version); returns its size.
    std::int64_t MakePackage(const tagKSDataVer& r, const std::vector<std::string>& files);
    fs::path PcFolder() const { return m_tmp / "app/Data/ModelX/V13.2"; }

    // Runs one step as the data panel's worker does.
    std::int32_t Run(std::int32_t nOperate, std::int32_t nStep);
    // Waits for the step's posted result (MSG_DONE or MSG_FAIL).
    TestHost::Record Result();
    std::vector<TestHost::Record> Oprt(std::int32_t code) const;
    std::vector<std::u16string> Boxes() const;
    // The step ended once, failed, without a box of its own, because the phone went.
    void ExpectPhoneGoneResult();

    TempDir m_tmp;
    SeamsGuard m_seams;
    ScopedEnv m_env{"KESTREL_REMOVABLE", (m_tmp / "phone").string()};
    // The program folder: the start-up's paths and configuration files are here.
    ScopedEnv m_appDir{"KESTREL_APP_DIR", (m_tmp / "app").string()};
    TestHost m_host;
    RecordingView m_view;
    CKSeal m_seal;
    std::shared_ptr<CUDisk> m_phone;
};
