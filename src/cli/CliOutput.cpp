/*
 * Keeps ordinary lines and a progress bar from overwriting each other on a terminal. Each line
 * writer takes the mutex, clears the bar, writes its line and draws the bar again below it. Status
 * and Progress store what the bar shows and redraw it, or write plain lines when there is no
 * terminal. EndProgress resets that state. The methods ending in Locked expect the caller to hold
 * m_mutex.
 */
#include "cli/CliOutput.h"

#include "app/ProgressText.h"
#include "cli/CliFormat.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Size text without its padding, for the bar.
std::string Compact(std::int64_t n) {
    std::string s = GetDataSizeStr(n);
    // For a text of spaces only the search gives npos, which substr would reject with an
    // exception; the minimum yields an empty string instead.
    return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

int TerminalColumns() {
    winsize ws{};
    // A failed query or a width of 20 columns or less falls back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

}  // namespace

std::string LimitText(std::int64_t speed) {
    char buf[64];
    // 2097152 gives "限速 2.0 MB/s", 524288 gives "限速 512.0 KB/s".
    if (speed >= 1048576)
        std::snprintf(buf, sizeof buf, "限速 %.1f MB/s", static_cast<double>(speed) / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "限速 %.1f KB/s", static_cast<double>(speed) / 1024.0);
    return buf;
}

CCliOutput::CCliOutput() {
    const char* term = std::getenv("TERM");
    m_tty = ::isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

void CCliOutput::WriteLocked(std::FILE* f, std::string_view line) {
    // The newline is added after Printable, which would otherwise treat it as a control character
    // of the text.
    std::string text = Printable(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

void CCliOutput::ClearBarLocked() {
    if (m_barShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_barShown = false;
    }
}

void CCliOutput::DrawBarLocked() {
    if (!m_tty || !m_active)
        return;
    // One column stays free, so the line does not wrap; the clearing sequence reaches just the
    // cursor's own line.
    const int cols = TerminalColumns() - 1;
    const Figures& f = m_figures;
    const int cells = 16;
    // Rounds down: a ratio of 0.99 fills 15 of the 16 cells.
    int filled = static_cast<int>(f.ratio * cells);
    std::string line = "[";
    for (int i = 0; i < cells; ++i)
        line += i < filled ? '#' : '-';
    line += "] " + kestrel::PercentText(f.ratio);
    if (f.bytes) {
        line += "  " + Compact(f.done) + "/" + Compact(f.total);
        if (f.speed >= 0)
            line += "  " + kestrel::SpeedText(f.speed);
        if (f.remaining >= 0)
            line += "  剩余 " + kestrel::Clock(f.remaining);
        if (f.limit > 0)
            line += "  " + LimitText(f.limit);
    }
    if (!m_status.empty())
        line += "  " + Printable(m_status);
    // Cut before the escape sequence is written, so the width counts visible text only. The status
    // comes last and is lost first.
    line = FitWidth(line, cols);
    std::fputs("\r\033[K", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_barShown = true;
}

void CCliOutput::Out(std::string_view line) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    WriteLocked(stdout, line);
    DrawBarLocked();
}

void CCliOutput::Message(std::string_view line) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    WriteLocked(m_messagesToStderr ? stderr : stdout, line);
    DrawBarLocked();
}

void CCliOutput::Err(std::string_view line) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    WriteLocked(stderr, line);
    DrawBarLocked();
}

void CCliOutput::Status(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_active = true;
    m_status = text;
    // The stored status reappears with each redraw of the bar; without a terminal it is written
    // once, here.
    if (m_tty) {
        DrawBarLocked();
    } else {
        WriteLocked(stderr, text);
    }
}

void CCliOutput::Progress(const Figures& f) {
    std::lock_guard lock(m_mutex);
    m_active = true;
    m_figures = f;
    if (m_tty) {
        DrawBarLocked();
        return;
    }
    if (!f.bytes)
        return;  // per-entry progress would flood a log; the status lines say enough
    std::string line =
        kestrel::PercentText(f.ratio) + "  " + GetDataSizeStr(f.done) + " /" + GetDataSizeStr(f.total);
    if (f.speed >= 0)
        line += "  " + kestrel::SpeedText(f.speed);
    if (f.remaining >= 0)
        line += "  剩余 " + kestrel::Clock(f.remaining);
    if (f.limit > 0)
        line += "  " + LimitText(f.limit);
    WriteLocked(stderr, line);
}

void CCliOutput::EndProgress() {
    std::lock_guard lock(m_mutex);
    // Later lines redraw no bar once m_active is false.
    ClearBarLocked();
    m_active = false;
    m_status.clear();
    m_figures = {};
}
