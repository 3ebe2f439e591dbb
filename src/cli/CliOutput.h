#pragma once
// Where kestrel-cli writes: message and result texts as lines, progress on stderr as a
// bar when stderr is a terminal, as plain lines otherwise. Safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class CCliOutput {
public:
    CCliOutput();

    // Message and result texts go to stderr instead of stdout (list --json keeps stdout
    // for the document).
    void SetMessagesToStderr(bool on) { m_messagesToStderr = on; }

    // A line of the command's own output (stdout).
    void Out(std::string_view line);
    // A message box or result text.
    void Message(std::string_view line);
    // A line for stderr (usage errors and notes).
    void Err(std::string_view line);

    // Progress: the status text, and the figures of the last progress message.
    void Status(std::string_view text);
    struct Figures {
        double ratio = 0;                  // 0..1
        std::int64_t done = 0, total = 0;  // bytes, when bytes is true
        bool bytes = false;
        std::int64_t speed = -1;      // bytes per second; < 0 unknown
        std::int64_t remaining = -1;  // seconds; < 0 unknown
        std::int64_t limit = 0;       // --limit-rate, bytes per second; 0 none
    };
    void Progress(const Figures& f);
    // Ends the bar (the next output starts on a fresh line) and forgets the status.
    void EndProgress();

    bool IsTerminal() const { return m_tty; }

private:
    void ClearBarLocked();
    void DrawBarLocked();
    void WriteLocked(std::FILE* f, std::string_view line);

    std::mutex m_mutex;
    bool m_tty = false;
    bool m_messagesToStderr = false;
    bool m_barShown = false;
    bool m_active = false;
    std::string m_status;
    Figures m_figures;
};

// The cap of --limit-rate ("限速 2.0 MB/s").
std::string LimitText(std::int64_t bytesPerSecond);
