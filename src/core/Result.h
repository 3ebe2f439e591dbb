#pragma once
// What a call across a layer gives back: its value, or the one record of why there is
// none. The caller decides by the failure's kind, never by a text.

#include "core/Failure.h"

#include <utility>
#include <variant>

namespace kestrel {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    // f must say why (its kind is not None).
    Result(Failure f) : m_v(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return std::get<0>(m_v); }
    const T& operator*() const& { return std::get<0>(m_v); }
    T&& operator*() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }

    // Why there is no value; an empty record (kind None) when there is one.
    const Failure& error() const {
        static const Failure none;
        return ok() ? none : std::get<1>(m_v);
    }

private:
    std::variant<T, Failure> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : m_f(std::move(f)) {}

    bool ok() const { return !m_f; }
    explicit operator bool() const { return ok(); }
    const Failure& error() const { return m_f; }

private:
    Failure m_f;
};

}  // namespace kestrel
