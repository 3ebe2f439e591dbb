// kestrel-cli: the map update from a terminal or a script.

#include "cli/CliApp.h"
#include "cli/CliArgs.h"

#include <pthread.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Ctrl-C and SIGTERM are taken by a thread of their own, so that cancelling runs as
// ordinary code instead of inside a signal handler.
class CSignalThread {
public:
    explicit CSignalThread(CCliApp& app) {
        sigset_t set = Signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        m_thread = std::thread([&app, set] {
            int sig = 0;
            if (sigwait(&set, &sig) != 0 || sig == SIGUSR2)
                return;
            app.Cancel();
            // The cancel request is repeated until the program ends: a step that was
            // just starting when it came might otherwise miss it. A second Ctrl-C
            // does not wait.
            const timespec pause{0, 300 * 1000 * 1000};
            for (;;) {
                sig = sigtimedwait(&set, nullptr, &pause);
                if (sig == SIGUSR2)
                    return;
                if (sig == SIGINT || sig == SIGTERM) {
                    std::fputs("\n", stderr);
                    std::_Exit(130);
                }
                app.Cancel();
            }
        });
    }
    ~CSignalThread() {
        pthread_kill(m_thread.native_handle(), SIGUSR2);
        m_thread.join();
    }

private:
    static sigset_t Signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR2);
        return set;
    }
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A closed pipe must not end the program in the middle of writing to the phone.
    signal(SIGPIPE, SIG_IGN);

    CliArgs args;
    std::string error;
    if (!ParseCliArgs(argc, argv, args, error)) {
        const std::string name = CliCommandName(args.command);
        std::fprintf(stderr, "kestrel-cli%s: %s\n%s", name.empty() ? "" : (" " + name).c_str(), error.c_str(),
                     CliUsage(args.command).c_str());
        return 2;
    }
    if (args.version) {
        std::printf("kestrel-cli %s\n", KESTREL_VERSION);
        return 0;
    }
    if (args.help) {
        std::fputs(CliUsage(args.command).c_str(), stdout);
        return 0;
    }
    CCliApp app;
    CSignalThread signals(app);
    return app.Run(args);
}
