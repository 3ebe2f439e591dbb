#pragma once
// The resumable HTTP file downloader. One instance lives for the whole process
// (g_stOnlyLoad): the operation engine's worker drives it, the UI thread may abort it and
// reads its progress. Failures leave a short text that the caller shows once.

#include "core/Host.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class CKSLoad {
public:
    CKSLoad();
    ~CKSLoad();
    CKSLoad(const CKSLoad&) = delete;
    CKSLoad& operator=(const CKSLoad&) = delete;

    // Parses the base URL and copies its path part into szWebLoc (nLen characters).
    int GetWebLoc(const char16_t* szUrlPath, char16_t* szWebLoc, int nLen);
    // Opens what is missing of session, connection and buffer; clears abort and error.
    int Connect();
    void SetErrShow(int bShow) { m_bShowErr = bShow; }
    // Fetches szObjectName on the current connection into szLocalPath from byte dwStart.
    int LoadObject(const char16_t* szObjectName, const char16_t* szLocalPath, std::uint32_t dwStart);
    // Leading bytes of the target file known to be written (meaningful after a failure).
    std::uint32_t GetHaveWrite() const { return m_dwHaveWrite; }
    // Bytes of the current file so far, resume offset included; 0 between transfers.
    std::uint32_t GetCurLength() const { return m_dwCurLength; }
    // Any thread: ends the running request at once. No error is recorded until Connect.
    void Abort();
    // Sends the last error text to the notification target and waits until it is handled.
    void ShowLastErr();

    static constexpr std::uint32_t kBufferSize = 1048576;
    // The buffer is written out once its fill passes this (1 MiB less one 512-byte read).
    static constexpr std::uint32_t kFlushAt = 1048064;

    IHost* m_hNotifyWnd = nullptr;
    std::uint32_t m_nNotifyMsg = 0;

private:
    enum class Pump { Ready, Ended, Aborted };
    enum class Sink { Hold, Discard, File };

    int ParseUrl(const char16_t* szUrlPath);
    std::int32_t GetFileSize(std::uint32_t dwStart);
    int DownLoad();
    void SetErrInfo(const char16_t* szInfo);
    int Close();

    bool OpenRequest(std::uint32_t dwStart);
    void CloseRequest();
    void DropConnection();
    void SendFailed();
    void ReadFailed();
    Pump Run(bool untilHeaders);
    bool Unpause();
    bool WriteFill();
    int EndTransfer(int nResult);

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self);
    std::size_t Header(std::string_view line);
    std::size_t Body(const char* data, std::size_t n);

    char16_t m_szErrInfo[32] = {};
    std::atomic<std::int32_t> m_bAbort{0};
    std::int32_t m_bShowErr = 0;
    char16_t m_szHostName[128] = {};
    std::uint16_t m_nPort = 0;
    std::int32_t m_nService = 0;
    // Session: the multi handle, whose connection cache keeps the connection alive
    // between requests. Connection: the easy handle of the current host and port.
    // Request: the easy handle while it is attached to the session.
    std::atomic<CURLM*> m_hSession{nullptr};
    CURL* m_hConnect = nullptr;
    CURL* m_hRequest = nullptr;
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    char16_t m_szObjectName[256] = {};
    char16_t m_szLocalPath[260] = {};
    std::atomic<std::int32_t> m_dwFileLength{0};
    std::atomic<std::uint32_t> m_dwCurLength{0};
    std::atomic<std::uint32_t> m_dwHaveWrite{0};

    // State of the open request, touched only by the thread that runs it.
    std::atomic<std::uint32_t> m_nAborts{0};   // Abort calls so far; a change ends the request
    std::uint32_t m_nRequestAborts = 0;        // the count when the request was opened
    struct curl_slist* m_pHeaders = nullptr;
    int m_nStatus = 0;
    bool m_bHeadersDone = false;
    std::optional<std::string> m_strContentRange;
    std::optional<std::string> m_strContentLength;
    bool m_bDone = false;
    CURLcode m_nResult = CURLE_OK;
    Sink m_eSink = Sink::Hold;
    std::FILE* m_pFile = nullptr;
    std::uint32_t m_nFill = 0;
    bool m_bWriteFailed = false;
    bool m_bOverrun = false;
    std::atomic<bool> m_bBusy{false};   // inside LoadObject: the destructor waits for it
};

extern CKSLoad g_stOnlyLoad;
