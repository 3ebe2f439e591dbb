#pragma once
// A fresh engine for a test fixture, made before the bases that are handed its parts
// (listed first among the bases) and gone after them.

#include "app/KSeal.h"

struct EngineHolder {
    CKSeal m_seal;
};
