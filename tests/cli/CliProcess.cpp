/*
 * Starts a program with fork and execve, gathers its stdout and stderr through two pipes, and
 * turns its wait status into one number. Arguments and environment are prepared before the fork,
 * so the child only rewires its descriptors, resets its signal mask and executes. The parent then
 * loops in poll until both pipes are closed, and the same loop sends the optional interrupt and
 * enforces the timeout. Only after that is the child reaped.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out[2], err[2];
    // Without close-on-exec, a program started at the same time from another thread could inherit
    // the write ends and delay the end of output.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child's environment is made here: between fork and exec a child of a threaded
    // process may only make async-signal-safe calls (tests run programs side by side).
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Variables that are overridden are dropped here as well, so that no name appears twice.
        if (options.env.count(name) ||
            std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end())
            continue;
        envText.push_back(entry);
    }
    for (const auto& [k, v] : options.env)
        envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The test runner may block signals; the program gets the default set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent's copies of the write ends must go, or read would never report the end.
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool interrupted = false, killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (open > 0) {
        // The 50 ms limit lets the interrupt and the deadline be checked while the program is
        // silent.
        if (poll(fds, 2, 50) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors.
                fds[i].fd = -1;
                --open;
            }
        }
        if (!interrupted && options.interruptWhen && options.interruptWhen()) {
            kill(pid, options.interruptSignal);
            interrupted = true;
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A timeout's SIGKILL gives 128 + 9 = 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
