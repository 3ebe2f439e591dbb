// Flushed progress reported during a transfer: the resume offset that survives a crash.

#include "LoadFixture.h"

#include <fstream>
#include <vector>

namespace {

// The file's last bytes before n are the data's: the reported count was in the file.
bool EndsLikeData(const std::filesystem::path& file, const std::string& data, std::uint32_t n) {
    const std::uint32_t from = n > 4096 ? n - 4096 : 0;
    std::ifstream in(file, std::ios::binary);
    std::string tail(n - from, '\0');
    in.seekg(from);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return in && data.compare(from, n - from, tail) == 0;
}

// Each reported count: increasing, within the file, and the file's bytes before it are
// the served ones.
void ExpectSoundCheckpoints(const std::vector<std::uint32_t>& seen, const std::vector<bool>& prefixOk,
                            std::uint32_t from, std::size_t size) {
    std::uint32_t last = from;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GT(seen[i], last) << i;
        EXPECT_LT(seen[i], size) << i;
        EXPECT_TRUE(prefixOk[i]) << i;
        last = seen[i];
    }
}

}  // namespace

TEST_F(LoadTest, FlushedCountsAreReportedEveryFewMiB) {
    // 9 MiB: the byte rule reports at least twice, however fast the transfer.
    const std::string data = Pattern(9 * 1048576 + 333, 5);
    WriteFile(s_served->Path() / "nine.bin", data);
    const std::u16string local = Local("nine.td1");
    std::vector<std::uint32_t> seen;
    std::vector<bool> prefixOk;
    const auto onDurable = [&](std::uint32_t n) {
        seen.push_back(n);
        prefixOk.push_back(EndsLikeData(m_local.Path() / "nine.td1", data, n));
    };
    ASSERT_TRUE(m_load.LoadObject(Object("nine.bin").c_str(), local.c_str(), 0, onDurable));
    EXPECT_EQ(LocalBytes("nine.td1"), data);
    ASSERT_GE(seen.size(), 2u);
    ExpectSoundCheckpoints(seen, prefixOk, 0, data.size());
}

TEST_F(LoadTest, FlushedCountsAreReportedEveryFewSecondsOfASlowResume) {
    // 1.5 s of data at the least: far below the byte rule, so the clock reports.
    constexpr std::uint32_t kOffset = 20000;
    constexpr std::size_t kSize = 140000;
    const std::string data = Pattern(kSize, 6);
    WriteFile(s_served->Path() / "slow.bin", data);
    WriteFile(m_local.Path() / "slow.td1", data.substr(0, kOffset) + std::string(kSize - kOffset, '\0'));
    const std::u16string local = Local("slow.td1");
    std::vector<std::uint32_t> seen;
    std::vector<bool> prefixOk;
    const auto onDurable = [&](std::uint32_t n) {
        seen.push_back(n);
        prefixOk.push_back(EndsLikeData(m_local.Path() / "slow.td1", data, n));
    };
    ASSERT_TRUE(m_load.LoadObject(Object("slow.bin?rate=40000").c_str(), local.c_str(), kOffset, onDurable));
    EXPECT_EQ(LocalBytes("slow.td1"), data);
    ASSERT_GE(seen.size(), 1u);
    ExpectSoundCheckpoints(seen, prefixOk, kOffset, kSize);
}

TEST_F(LoadTest, AFailedTransferReportsNothingBeyondWhatReachedTheFile) {
    const std::string data = Pattern(6 * 1048576, 7);
    WriteFile(s_served->Path() / "cut.bin", data);
    std::vector<std::uint32_t> seen;
    const std::u16string local = Local("cut.td1");
    EXPECT_FALSE(m_load.LoadObject(Object("cut.bin?cut=5000000").c_str(), local.c_str(), 0,
                                   [&](std::uint32_t n) { seen.push_back(n); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.back(), m_load.GetHaveWrite());
    EXPECT_LE(m_load.GetHaveWrite(), 5000000u);
    EXPECT_EQ(LocalBytes("cut.td1").substr(0, m_load.GetHaveWrite()), data.substr(0, m_load.GetHaveWrite()));
}
