#pragma once
// One stand-in per test suite, pointed at by the web client's four addresses. Canned
// answers written by a test are removed after it.

#include "Standin.h"
#include "TempDir.h"

#include "core/GbkText.h"
#include "core/Log.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class WebTest : public ::testing::Test {
protected:
    // A fresh client of its own, or the one of the engine a test drives.
    WebTest() : m_web(m_ownWeb) {}
    explicit WebTest(CWebGlobal& web) : m_web(web) {}

    static void SetUpTestSuite() {
        s_root = std::make_unique<TempDir>();
        s_standin = std::make_unique<Standin>(s_root->Path());
    }
    static void TearDownTestSuite() {
        s_standin.reset();
        s_root.reset();
    }

    void SetUp() override {
        std::filesystem::remove_all(s_root->Path() / "answers");
        m_web.stWebUrl.MapData = Url("mapdata");
        m_web.stWebUrl.Regist = Url("regist");
        m_web.stWebUrl.Advice = Url("advice");
        m_web.stWebUrl.Weather = Url("weather");
        m_web.stRegist.store(nullptr);
        m_oldLog = g_stDefaultLog.GetPath();
        g_stDefaultLog.SetPath(Utf8ToU16((m_logDir.Path() / "log.log").string()));
    }
    void TearDown() override {
        std::filesystem::remove_all(s_root->Path() / "answers");
        m_web.stWebUrl = WebUrl{};
        m_web.stRegist.store(nullptr);
        g_stDefaultLog.SetPath(m_oldLog);
    }

    static std::u16string Url(const std::string& name) { return Utf8ToU16(s_standin->URL() + "/" + name); }
    // The next answers on /name: this XML text (sent in GBK), and/or this HTTP status.
    static void Canned(const std::string& name, const std::string& xml, int status = 0) {
        if (!xml.empty())
            WriteFile(s_root->Path() / "answers" / (name + ".xml"), xml);
        if (status)
            WriteFile(s_root->Path() / "answers" / (name + ".status"), std::to_string(status));
    }
    // The last request the stand-in received on /name, decoded from GBK.
    static std::string Last(const std::string& name) {
        return GbkToUtf8(s_standin->Get("/_web/last/" + name));
    }
    std::string Log() const { return ReadFile(m_logDir.Path() / "log.log"); }

    CWebGlobal m_ownWeb;
    CWebGlobal& m_web;
    static inline std::unique_ptr<TempDir> s_root;
    static inline std::unique_ptr<Standin> s_standin;
    TempDir m_logDir;
    std::u16string m_oldLog;
};

// A logged-in user as the login would leave it.
inline void LogIn(CWebGlobal& web, std::u16string userid) {
    auto user = std::make_shared<Regist>();
    user->userid = std::move(userid);
    web.stRegist.store(std::move(user));
}
