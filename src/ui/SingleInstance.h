#pragma once
// One running copy per user. A lock file in the user's runtime folder stands for the
// named mutex "KSNaviUpdate"; a local socket stands for the property on the main
// window through which a second copy asks the first one to show itself.

#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

class SingleInstance {
public:
    enum class Result { Held, Running, Failed };

    // dir: where the lock and the socket live; empty = the user's runtime folder,
    // else the temporary folder with the user id in the names.
    explicit SingleInstance(const QString& dir = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. A lock left by a process that no longer runs is taken over.
    Result Acquire();
    // Releases the lock: 1, or 0 when it was not held.
    int Release();

    // Starts listening; onActivate runs on this thread for each activate request.
    bool Listen(std::function<void()> onActivate);
    // Stops listening (the "property" is removed).
    void Close();
    bool IsListening() const;

    // For the second copy: sends the activate request to the running copy.
    // False when no copy listens (yet or any more).
    bool ForwardActivate() const;

    QString LockPath() const { return m_strLockPath; }
    QString SocketPath() const { return m_strSocketPath; }

private:
    QString m_strLockPath;
    QString m_strSocketPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_bHeld = false;
};

// The running copy's instance guard (null in a second copy and in tests without one).
extern SingleInstance* g_pSingleInstance;

// Releases the running copy's lock: 1, or 0 when it was not held.
int FreeAppMutex();
