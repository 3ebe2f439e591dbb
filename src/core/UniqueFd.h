#pragma once

#include <cstdio>
#include <memory>

// An owned file descriptor: closed when it goes out of scope.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd();
    CUniqueFd(CUniqueFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    CUniqueFd& operator=(CUniqueFd&& o) noexcept;
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes and reports whether the close succeeded (a late write error shows here).
    bool Close();

private:
    int m_fd = -1;
};

namespace kestrel {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept {
        if (f)
            std::fclose(f);
    }
};
// An owned stdio stream.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kestrel
