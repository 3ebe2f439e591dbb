/*
 * Classifies a path by stat alone, opening nothing; links are followed, and any failure counts as
 * Missing.
 */
#include "device/IdentFile.h"

#include "core/Text.h"

#include <sys/stat.h>

IdentFileState GetIdentFileState(const char16_t* szPath) {
    struct stat st {};
    if (::stat(ToFsPath(U16View(szPath)).c_str(), &st) != 0)
        return IdentFileState::Missing;
    return S_ISREG(st.st_mode) ? IdentFileState::Regular : IdentFileState::NotAFile;
}
