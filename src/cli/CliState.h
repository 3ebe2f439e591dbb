#pragma once
// What kestrel-cli remembers between runs, in a file of its own beside Config.ini: the
// desktop program's settings file gets no keys from the command line.

#include "core/Ini.h"

#include <cstdint>
#include <string_view>

class CCliState {
public:
    // userDir: the user folder in the form the INI functions take.
    explicit CCliState(std::u16string_view userDir);

    // The average speed of the last download that measured one, bytes per second; 0 when
    // none is known.
    std::int64_t LoadSpeed() const;
    void SetLoadSpeed(std::int64_t bytesPerSecond);

private:
    CIni m_ini;
};
