#pragma once
// The tool's own folders and the model of the phone identified last.

#include "core/Text.h"

struct tagKSPath {
    char16_t szAppPath[KS_MAX_PATH] = {};     // program folder
    char16_t szDataPath[KS_MAX_PATH] = {};    // szAppPath + "\Data": downloaded packages
    char16_t szDeviceName[KS_MAX_PATH] = {};  // model of the phone identified last
};
