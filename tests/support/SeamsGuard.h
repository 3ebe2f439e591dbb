#pragma once
// Replaces core seams for a scope; the seams in force before are back afterwards, so
// guards nest (a fixture's default, a test's own answer inside it).

#include "core/CoreSeams.h"

#include <type_traits>
#include <utility>

class SeamsGuard {
public:
    SeamsGuard() : m_saved(kestrel::Seams()) {}
    ~SeamsGuard() { kestrel::SetSeams(std::move(m_saved)); }
    SeamsGuard(const SeamsGuard&) = delete;
    SeamsGuard& operator=(const SeamsGuard&) = delete;

    // Sets one seam: guard.Set(&kestrel::CoreSeams::networkUp, [] { return false; }).
    // An empty value brings the real answer back.
    template <typename T>
    SeamsGuard& Set(T kestrel::CoreSeams::*seam, std::type_identity_t<T> value) {
        kestrel::CoreSeams seams = kestrel::Seams();
        seams.*seam = std::move(value);
        kestrel::SetSeams(std::move(seams));
        return *this;
    }

private:
    kestrel::CoreSeams m_saved;
};
