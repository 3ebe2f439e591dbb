#pragma once
// Shared pieces of the downloader tests: served files with known bytes, a downloader
// wired to a recording host, and a look at its last error text.

#include "SeamsGuard.h"
#include "Standin.h"
#include "TempDir.h"
#include "TestHost.h"
#include "core/Log.h"
#include "core/Text.h"
#include "net/download/KSLoad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// Bytes that differ at every offset within a few MiB, so misplaced data shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// The text ShowLastErr delivers now; empty when it delivers nothing.
inline std::u16string LastErr(CKSLoad& load) {
    TestHost host;
    load.m_hNotifyWnd = &host;
    load.m_nNotifyMsg = UMSG_SHOWMSG;
    load.ShowLastErr();
    load.m_hNotifyWnd = nullptr;
    const auto records = host.Records(UMSG_SHOWMSG);
    return records.empty() ? std::u16string() : records.back().text;
}

inline std::string Narrow(std::u16string_view s) { return U16ToUtf8(s); }

// Fixes the "is a network up" answer; the one before is back afterwards.
struct ProbeGuard {
    explicit ProbeGuard(bool up) {
        m_seams.Set(&kestrel::CoreSeams::networkUp, [up] { return up; });
    }
    SeamsGuard m_seams;
};

class LoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override { g_stDefaultLog.SetPath(m_oldLog); }

    // Parses base and connects; the object path for rel on the stand-in.
    void Start(CKSLoad& load, const std::string& base);
    std::u16string Object(const std::string& rel) const { return Utf8ToU16(m_webLoc + rel); }
    std::u16string Local(const std::string& name) const {
        return Utf8ToU16((m_local.Path() / name).string());
    }
    std::string LocalBytes(const std::string& name) const { return ReadFile(m_local.Path() / name); }
    // The downloader's log lines of this test.
    std::string Log() const { return ReadFile(m_logDir.Path() / "log.log"); }

    static constexpr std::size_t kBig = 3 * 1048576 + 12345;  // crosses several buffer flushes
    static std::unique_ptr<TempDir> s_served;
    static std::unique_ptr<Standin> s_server;
    static std::string s_big;

    // The texts must not depend on whether the test machine has a network.
    ProbeGuard m_network{true};
    CKSLoad m_load;
    TempDir m_local;
    TempDir m_logDir;
    std::u16string m_oldLog;
    std::string m_webLoc;
};
