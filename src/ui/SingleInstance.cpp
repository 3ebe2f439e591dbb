/*
 * Keeps the program to one running copy per user, with a lock file and a local socket side by side
 * in one folder. The constructor only works out the two paths. Acquire then decides which role
 * this copy has: the holder calls Listen, while a copy told Running can call ForwardActivate,
 * which sends one four-byte message that runs the holder's callback. Listen deletes the socket
 * file it finds, so it must follow a successful Acquire.
 */
#include "ui/SingleInstance.h"

#include "core/Host.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>
#include <unistd.h>

SingleInstance* g_pSingleInstance = nullptr;

int FreeAppMutex() { return g_pSingleInstance ? g_pSingleInstance->Release() : 0; }

namespace {
constexpr int kWaitMs = 1000;

// Writes to suffix only in the fallback, because users share the temporary folder: user id 1000
// gets KSNaviUpdate-1000.lock there, but plain KSNaviUpdate.lock in a runtime folder.
QString InstanceDir(const QString& dir, QString* suffix) {
    if (!dir.isEmpty())
        return dir;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime);
    *suffix = QStringLiteral("-%1").arg(::getuid());
    return QDir::tempPath();
}
}  // namespace

SingleInstance::SingleInstance(const QString& dir) {
    QString suffix;
    const QDir base(InstanceDir(dir, &suffix));
    m_strLockPath = base.filePath(QStringLiteral("KSNaviUpdate") + suffix + QStringLiteral(".lock"));
    m_strSocketPath = base.filePath(QStringLiteral("KSNaviUpdate") + suffix + QStringLiteral(".sock"));
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock. In the other order a new copy could take the lock and
    // listen on the same path while this one is still closing it.
    Close();
    Release();
}

SingleInstance::Result SingleInstance::Acquire() {
    if (m_bHeld)
        return Result::Held;
    m_lock = std::make_unique<QLockFile>(m_strLockPath);
    // A lock whose owner process is gone is removed by tryLock; no age needed.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_bHeld = true;
        return Result::Held;
    }
    // The error has to be read before reset destroys the lock object. LockFailedError means
    // another process holds the lock; other errors, such as a folder that cannot be written,
    // become Failed.
    const QLockFile::LockError err = m_lock->error();
    m_lock.reset();
    return err == QLockFile::LockFailedError ? Result::Running : Result::Failed;
}

int SingleInstance::Release() {
    if (!m_bHeld)
        return 0;
    m_lock->unlock();
    m_lock.reset();
    m_bHeld = false;
    return 1;
}

bool SingleInstance::Listen(std::function<void()> onActivate) {
    Close();
    // Only the lock holder gets here, so a socket file left behind is a dead one.
    QLocalServer::removeServer(m_strSocketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection,
                     [server = m_server.get(), onActivate = std::move(onActivate)] {
                         // One newConnection signal can stand for several waiting peers, so the
                         // queue is drained until it returns null.
                         while (QLocalSocket* peer = server->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                             QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onActivate] {
                                 // A request is exactly four bytes, little-endian. An incomplete
                                 // one stays buffered until the next readyRead: of 6 bytes, 4 are
                                 // handled and 2 wait.
                                 while (peer->bytesAvailable() >= 4) {
                                     char bytes[4];
                                     peer->read(bytes, 4);
                                     if (qFromLittleEndian<quint32>(bytes) == UMSG_ACTIVATE && onActivate)
                                         onActivate();
                                 }
                             });
                         }
                     });
    if (m_server->listen(m_strSocketPath))
        return true;
    m_server.reset();
    return false;
}

void SingleInstance::Close() {
    if (!m_server)
        return;
    m_server->close();
    m_server.reset();
}

bool SingleInstance::IsListening() const { return m_server && m_server->isListening(); }

bool SingleInstance::ForwardActivate() const {
    QLocalSocket peer;
    peer.connectToServer(m_strSocketPath);
    // This blocks the calling thread, up to one second for connecting and up to another for
    // writing.
    if (!peer.waitForConnected(kWaitMs))
        return false;
    char bytes[4];
    qToLittleEndian<quint32>(UMSG_ACTIVATE, bytes);
    peer.write(bytes, 4);
    const bool sent = peer.waitForBytesWritten(kWaitMs);
    peer.disconnectFromServer();
    return sent;
}
