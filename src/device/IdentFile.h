#pragma once
// The navigation app's identification file on the phone, looked at before it is read:
// only a regular file is. A FIFO there would block the catalogue load for good, and a
// device node may answer anything, or react to being opened.

enum class IdentFileState { Missing, Regular, NotAFile };

// szPath: backslash path of the file on the phone.
IdentFileState GetIdentFileState(const char16_t* szPath);
