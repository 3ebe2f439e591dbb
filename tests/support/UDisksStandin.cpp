/*
 * Runs a private D-Bus daemon and, when asked, a python-dbusmock service that plays UDisks2 on it.
 * The constructor starts the daemon, learns its address from a pipe, points the system bus
 * variable at it and then starts the service, waiting until its bus name is taken. The setup
 * reaches the service as JSON on its command line; the calls come back through a text file in the
 * temporary folder.
 */
#include "UDisksStandin.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#if !defined(KESTREL_PYTHON3) || !defined(KESTREL_UDISKS_TEMPLATE)
#error "the python interpreter and the udisks2 template are needed for UDisksStandin"
#endif

namespace {

// Generous: a loaded CI machine may take a while to start python.
constexpr auto kStartLimit = std::chrono::seconds(60);

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // The cast matters where char is signed: bytes of UTF-8 characters would be negative and
        // be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string JsonError(const UDisksStandin::Error& e) {
    return "[" + Json(e.first) + ", " + Json(e.second) + "]";
}

// Builds the template's parameters as one JSON object. With one drive "d1" that can power off, the
// drives part reads [{"name": "d1", "canPowerOff": true}].
std::string Parameters(const UDisksStandin::Setup& s, const std::string& record) {
    std::string p = "{\"record\": " + Json(record) + ", \"blocks\": [";
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
        const auto& b = s.blocks[i];
        p += (i ? ", " : "") + std::string("{\"name\": ") + Json(b.name) + ", \"mount\": " + Json(b.mount) +
             ", \"drive\": " + Json(b.drive) + ", \"system\": " + (b.system ? "true" : "false") +
             ", \"also\": [";
        for (std::size_t k = 0; k < b.also.size(); ++k)
            p += (k ? ", " : "") + Json(b.also[k]);
        p += "]}";
    }
    p += "], \"drives\": [";
    for (std::size_t i = 0; i < s.drives.size(); ++i)
        p += (i ? ", " : "") + std::string("{\"name\": ") + Json(s.drives[i].name) +
             ", \"canPowerOff\": " + (s.drives[i].canPowerOff ? "true" : "false") + "}";
    p += "]";
    // An error without a name is left out altogether, so the key's presence is what asks for the
    // failure.
    if (!s.unmountError.first.empty())
        p += ", \"unmountError\": " + JsonError(s.unmountError);
    if (!s.powerOffError.first.empty())
        p += ", \"powerOffError\": " + JsonError(s.powerOffError);
    return p + "}";
}

// Starts argv; its stdout goes to outFd when given, its stderr (the bus's and python's
// complaints, such as a file limit it may not raise) to the file errPath. The child dies
// with this process.
pid_t Spawn(std::vector<std::string> args, int outFd, const std::filesystem::path& errPath) {
    // If the file cannot be opened, errFd is -1 and the child keeps this process's stderr.
    // Appending keeps what is already in the file.
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is tied to the thread that forked, not to the whole process: the child
        // is also killed when that thread ends.
        if (::getppid() != parent)
            ::_exit(127);
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (errFd >= 0)
        ::close(errFd);
    // This is -1 when the fork failed; Stop ignores such a value.
    return pid;
}

void Stop(pid_t& pid) {
    // The guard is vital: kill with 0 would signal this process's own group, and with -1 every
    // process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Marks the process as reaped, so a second Stop does nothing and cannot hit a reused pid.
    pid = -1;
}

// The first line of fd: dbus-daemon prints its address once it listens.
std::string FirstLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (char c = 0; c != '\n';) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A timeout, an error or the end of the pipe gives an empty text, even if part of the line
        // had arrived.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fd, &c, 1) != 1)
            return {};
        if (c != '\n')
            line += c;
    }
    return line;
}

// Asks the bus itself whether a name has an owner, over a connection of its own. Any failure
// counts as no, so the caller just tries again.
bool NameOwned(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return false;
    bool owned = false;
    // Being a bus client makes sd-bus send the Hello call first; the daemon refuses other calls
    // from a connection that has not said it.
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        // sd-bus stores a boolean as an int, so a bool here would be overwritten past its end.
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0)
            owned = has != 0;
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return owned;
}

}  // namespace

UDisksStandin::UDisksStandin(const Setup& setup) {
    const auto conf = m_tmp / "bus.conf";
    // The socket lies in the temporary folder, away from the machine's own bus. A client may own a
    // name just where the policy allows it, so the service depends on the "own" rule.
    WriteFile(conf,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <listen>unix:path=" +
                  (m_tmp / "bus").string() +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // With --nofork the daemon stays the process whose pid Spawn returned; otherwise Stop would
    // miss it. The address goes to descriptor 1, which is the pipe.
    m_bus = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"},
                  fds[1], m_tmp / "bus.err");
    ::close(fds[1]);
    // The write end is closed here, so a daemon that fails at once ends the read without using up
    // the time limit.
    m_address = FirstLine(fds[0]);
    ::close(fds[0]);
    if (m_address.empty()) {
        Stop(m_bus);
        throw std::runtime_error("dbus-daemon did not start");
    }
    // Must come before the service starts: the child inherits the variable, and "--system" then
    // leads it to this bus. If the constructor throws later, the member is still destroyed and the
    // old value restored.
    m_env = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    WriteFile(m_tmp / "calls.txt", "");
    if (!setup.service)
        return;
    m_service =
        Spawn({KESTREL_PYTHON3, "-m", "dbusmock", "--system", "--template", KESTREL_UDISKS_TEMPLATE, "-l",
               (m_tmp / "service.log").string(), "-p", Parameters(setup, (m_tmp / "calls.txt").string())},
              -1, m_tmp / "service.err");
    // The service is there once it owns its name; until then a call would fail.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!NameOwned(m_address, "org.freedesktop.UDisks2")) {
        // With WNOHANG waitpid answers 0 while the service runs and its pid once it has exited, so
        // an early exit ends the wait at once.
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline ||
            ::waitpid(m_service, &status, WNOHANG) == m_service) {
            m_service = -1;
            Stop(m_bus);
            throw std::runtime_error("the udisks2 stand-in did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

UDisksStandin::~UDisksStandin() {
    // The service goes first, while the bus it is connected to still runs.
    Stop(m_service);
    Stop(m_bus);
}

std::vector<std::string> UDisksStandin::Calls() const {
    std::vector<std::string> calls;
    // The file is read anew on each call, so the result includes what was recorded since the last
    // one.
    std::ifstream in(m_tmp / "calls.txt");
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

std::string UDisksStandin::BlockPath(const std::string& name) {
    // The name is appended as it is, so it must fit a D-Bus object path: letters, digits and
    // underscores.
    return "/org/freedesktop/UDisks2/block_devices/" + name;
}

std::string UDisksStandin::DrivePath(const std::string& name) {
    return "/org/freedesktop/UDisks2/drives/" + name;
}
