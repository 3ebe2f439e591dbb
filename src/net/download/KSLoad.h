#pragma once
// The resumable HTTP file downloader. Each operation engine holds one (its stOnlyLoad):
// the engine's worker drives it, the UI thread may abort it and reads its progress. Each
// request answers with its result; a failure also leaves its short text, which the caller
// may show once (ShowLastErr).

#include "core/Failure.h"
#include "core/Host.h"
#include "core/Result.h"
#include "net/download/RetryPolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CKSLoad {
public:
    CKSLoad();
    ~CKSLoad();
    CKSLoad(const CKSLoad&) = delete;
    CKSLoad& operator=(const CKSLoad&) = delete;

    // Told, on the transferring thread, how many leading bytes of the target file are
    // flushed to disk: a resume offset that survives a crash.
    using Checkpoint = std::function<void(std::uint64_t nDurable)>;

    // GetWebLoc and Connect refuse with the call's own text only: none after an abort, nor
    // where it has no words of its own (the caller then says it).

    // Parses the base URL and copies its path part into szWebLoc (nLen characters). A
    // port out of range, a bad host or an address libcurl cannot read is refused (kind
    // Server, with the address) with a text that names it, before anything connects.
    kestrel::Result<void> GetWebLoc(const char16_t* szUrlPath, char16_t* szWebLoc, int nLen);
    // Opens what is missing of session, connection and buffer; clears abort and error. A
    // failure is of kind Network.
    kestrel::Result<void> Connect();
    void SetErrShow(int bShow);
    // Fetches szObjectName on the current connection into szLocalPath from byte dwStart.
    // With onDurable the file is flushed during the transfer (every kCheckpointBytes or
    // kCheckpointMs, whichever comes first) and each flushed count is reported; the file
    // is also flushed before the result, so a success and GetHaveWrite after a failure
    // stand for bytes on disk. A failure is one record: its text, the kind (Network,
    // Server for an answer of status 300 or more, Disk for the local file, with its path
    // and errno), the address asked for, the client's reason, whether asking again may
    // help (transience) and the server's Retry-After.
    kestrel::Result<void> LoadObject(const char16_t* szObjectName, const char16_t* szLocalPath,
                                     std::uint64_t dwStart, const Checkpoint& onDurable = {});
    // Leading bytes of the target file known to be written (meaningful after a failure).
    std::uint64_t GetHaveWrite() const;
    // Bytes of the current file so far, resume offset included; 0 between transfers.
    std::uint64_t GetCurLength() const;
    // Any thread: body bytes taken into files since the downloader was made, over every
    // transfer; never goes back. The speed is measured from it.
    std::int64_t GetReceived() const;
    // Any thread: ends the running request at once. No error is recorded until Connect.
    void Abort();
    // Sends the last error text to the notification target and waits until it is handled.
    void ShowLastErr();

    // For unattended runs (the desktop program keeps the defaults): a transfer slower
    // than nBytesPerSecond for nSeconds counts as stalled (default 1 byte for 60 s), and
    // the body is taken no faster than nBytesPerSecond on average from its start (0, the
    // default: no cap). Taken by the next request.
    void SetStall(long nBytesPerSecond, long nSeconds);
    void SetRateLimit(std::int64_t nBytesPerSecond);

    static constexpr std::uint32_t kBufferSize = 1048576;
    // The buffer is written out once its fill passes this (1 MiB less one 512-byte read).
    static constexpr std::uint32_t kFlushAt = 1048064;
    static constexpr std::uint32_t kCheckpointBytes = 4u << 20;
    static constexpr int kCheckpointMs = 2000;

    IHost* m_hNotifyWnd = nullptr;
    std::uint32_t m_nNotifyMsg = 0;

private:
    // The libcurl side and the state of the running transfer.
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
