#include "cli/CliState.h"

#include <algorithm>
#include <string>

namespace {
constexpr char16_t kSection[] = u"Cli";
constexpr char16_t kSpeed[] = u"LoadSpeed";
}  // namespace

CCliState::CCliState(std::u16string_view userDir) {
    // The INI writer replaces the file in one step, so a killed run leaves the old value.
    m_ini.SetPath(std::u16string(userDir) + u"\\CliState.ini");
}

std::int64_t CCliState::LoadSpeed() const { return std::max(0, m_ini.Read(kSection, kSpeed, 0)); }

void CCliState::SetLoadSpeed(std::int64_t bytesPerSecond) {
    if (bytesPerSecond > 0)
        m_ini.Write(kSection, kSpeed,
                    static_cast<std::int32_t>(std::min<std::int64_t>(bytesPerSecond, INT32_MAX)));
}
