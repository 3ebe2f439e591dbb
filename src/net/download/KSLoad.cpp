#include "net/download/KSLoad.h"

#include "core/FdIo.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/Text.h"
#include "core/UniqueFd.h"
#include "net/download/CurlEasy.h"
#include "net/download/CurlText.h"
#include "net/download/LoadChecks.h"
#include "net/download/NetState.h"
#include "net/download/Redirect.h"
#include "net/download/Url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A file write that fails must not count as written data.
constexpr char16_t kWriteFailed[] = u"写入电脑临时保存文件失败!";

constexpr long kReceiveChunk = 256 * 1024;
constexpr std::size_t kWritePiece = 64 * 1024;

// True when the n bytes at p are all zero.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

void LogCurlFailure(const char* what, CURLcode rc) {
    const std::string line = std::string("下载：") + what + "，libcurl " +
                             std::to_string(static_cast<int>(rc)) + "：" + curl_easy_strerror(rc);
    g_stDefaultLog.Save(line.c_str(), 0);
}

}  // namespace

struct CKSLoad::Impl {
    struct MultiDeleter {
        void operator()(CURLM* m) const { curl_multi_cleanup(m); }
    };
    using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

    enum class Pump { Ready, Ended, Aborted };
    enum class Sink { Hold, Discard, File };

    explicit Impl(CKSLoad& owner) : m_owner(owner) {}

    kestrel::Result<void> ParseUrl(const char16_t* szUrlPath);
    kestrel::Result<void> Connect();
    kestrel::Result<void> LoadObject(const char16_t* szObjectName, const char16_t* szLocalPath,
                                     std::uint64_t dwStart, const Checkpoint& onDurable);
    void Abort();
    void ShowLastErr();
    void SetErrInfo(std::u16string_view szInfo);
    kestrel::Failure Refuse(kestrel::FailureKind kind, std::u16string_view szInfo);
    std::int64_t GetFileSize(std::uint64_t dwStart);
    int DownLoad();
    int EndTransfer(int nResult);
    int Close();

    std::string ObjectUrl() const;
    bool OpenRequest(std::uint64_t dwStart, const std::string& url);
    void CloseRequest();
    void DropConnection();
    void SendFailed();
    void ReadFailed();
    Pump Run(bool untilHeaders);
    bool Unpause();
    bool WriteFill();
    void CheckpointIfDue();

    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self);
    std::size_t Body(const char* data, std::size_t n);
    bool WritePiece(const std::uint8_t* p, std::size_t n);

    CKSLoad& m_owner;

    // Texts that name an address need more than 32 characters: never cut.
    std::u16string m_szErrInfo;
    std::atomic<std::int32_t> m_bAbort{0};
    std::int32_t m_bShowErr = 0;
    char16_t m_szHostName[128] = {};
    std::uint16_t m_nPort = 0;
    std::int32_t m_nService = 0;
    // Scheme, user, host and port as libcurl writes them back: the connection's identity
    // and the start of every address asked on it.
    std::string m_strServer;
    // Session: the multi handle, whose connection cache keeps the connection alive
    // between requests. Connection: the easy handle of the current host and port.
    // Request: that handle while it is attached to the session.
    MultiHandle m_hSession;
    kestrel::CCurlEasy m_hConnect;
    CURL* m_hRequest = nullptr;
    // The session as Abort sees it from another thread, to wake the worker's poll.
    std::atomic<CURLM*> m_pWake{nullptr};
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    char16_t m_szObjectName[256] = {};
    char16_t m_szLocalPath[260] = {};
    std::atomic<std::int64_t> m_dwFileLength{0};
    std::atomic<std::uint64_t> m_dwCurLength{0};
    std::atomic<std::int64_t> m_nReceived{0};
    std::atomic<std::uint64_t> m_dwHaveWrite{0};

    // State of the open request, touched only by the thread that runs it.
    std::atomic<std::uint32_t> m_nAborts{0};  // Abort calls so far; a change ends the request
    std::uint32_t m_nRequestAborts = 0;       // the count when the request was opened
    kestrel::CCurlHeaders m_pHeaders;
    kestrel::CResponseHeaders m_heads;
    bool m_bDone = false;
    CURLcode m_nResult = CURLE_OK;
    Sink m_eSink = Sink::Hold;
    CUniqueFd m_fd;
    // The local file's size when opened: bytes before it may be holes (see WritePiece).
    std::uint64_t m_nFileSize = 0;
    std::uint32_t m_nFill = 0;
    bool m_bWriteFailed = false;
    bool m_bOverrun = false;

    // Flushed progress of the running transfer (see Checkpoint).
    const Checkpoint* m_pOnDurable = nullptr;
    std::uint64_t m_dwDurable = 0;
    Clock::time_point m_tDurable{};

    std::atomic<bool> m_bBusy{false};  // inside LoadObject: the destructor waits for it

    // Set before a series by its driver; read when a request is opened.
    long m_nStallBytes = 1;
    long m_nStallSeconds = kestrel::kStallTimeoutSec;
    std::int64_t m_nRateLimit = 0;
    // Whether the running transfer's failure is worth repeating, and after how long the
    // server asked; on the transferring thread.
    kestrel::FailureClass m_transience = kestrel::FailureClass::None;
    std::optional<std::int64_t> m_retryAfter;
    void FailedAs(kestrel::FailureClass kind) {
        m_transience = kind;
        m_retryAfter.reset();
    }
    int m_nFileError = 0;  // errno of the local file's failure in the running transfer
    void FileFailed(const char16_t* szInfo) {
        m_nFileError = errno;
        SetErrInfo(szInfo);
    }
    kestrel::Failure MakeFailure() const;

    // The rate cap: the body is taken no faster than m_nRateLimit from the moment it
    // starts. Ahead of that, the transfer is paused until m_tResume.
    Clock::time_point m_tPace{};
    std::int64_t m_nPaced = 0;
    bool m_bPaced = false;
    Clock::time_point m_tResume{};
    long ReceiveChunk() const {
        // Small reads under a cap keep its bursts short.
        return m_nRateLimit > 0
                   ? static_cast<long>(std::clamp<std::int64_t>(m_nRateLimit / 8, 16384, kReceiveChunk))
                   : kReceiveChunk;
    }
    bool AheadOfPace();
};

CKSLoad::CKSLoad() : m_pImpl(std::make_unique<Impl>(*this)) {}

CKSLoad::~CKSLoad() {
    if (m_pImpl->m_bBusy) {
        m_pImpl->Abort();
        m_pImpl->m_bBusy.wait(true);
    }
    m_pImpl->Close();
}

kestrel::Result<void> CKSLoad::GetWebLoc(const char16_t* szUrlPath, char16_t* szWebLoc, int nLen) {
    kestrel::Result<void> parsed = m_pImpl->ParseUrl(szUrlPath);
    const char16_t* object = m_pImpl->m_szObjectName;
    // A cut location would name another object.
    if (parsed && (!szWebLoc || nLen <= 0 || U16Len(object) >= static_cast<std::size_t>(nLen)))
        parsed = kestrel::Failure(kestrel::FailureKind::Server, u"");
    if (!parsed) {
        kestrel::Failure f = parsed.error();
        f.Answer(0, U16ToUtf8(U16View(szUrlPath)));
        return f;
    }
    CStrDeal::StringToTCHAR(U16View(object), szWebLoc, nLen);
    return {};
}

kestrel::Result<void> CKSLoad::Connect() { return m_pImpl->Connect(); }

void CKSLoad::SetErrShow(int bShow) { m_pImpl->m_bShowErr = bShow; }

kestrel::Result<void> CKSLoad::LoadObject(const char16_t* szObjectName, const char16_t* szLocalPath,
                                          std::uint64_t dwStart, const Checkpoint& onDurable) {
    return m_pImpl->LoadObject(szObjectName, szLocalPath, dwStart, onDurable);
}

std::uint64_t CKSLoad::GetHaveWrite() const { return m_pImpl->m_dwHaveWrite; }

std::uint64_t CKSLoad::GetCurLength() const { return m_pImpl->m_dwCurLength; }

std::int64_t CKSLoad::GetReceived() const { return m_pImpl->m_nReceived.load(std::memory_order_relaxed); }

void CKSLoad::Abort() { m_pImpl->Abort(); }

void CKSLoad::ShowLastErr() { m_pImpl->ShowLastErr(); }

void CKSLoad::SetStall(long nBytesPerSecond, long nSeconds) {
    m_pImpl->m_nStallBytes = nBytesPerSecond;
    m_pImpl->m_nStallSeconds = nSeconds;
}

void CKSLoad::SetRateLimit(std::int64_t nBytesPerSecond) { m_pImpl->m_nRateLimit = nBytesPerSecond; }

kestrel::Result<void> CKSLoad::Impl::ParseUrl(const char16_t* szUrlPath) {
    using kestrel::FailureKind;
    const std::u16string_view url = U16View(szUrlPath);
    if (url.empty())
        return Refuse(FailureKind::Server, u"ParseUrl参数错误");
    const kestrel::UrlRead read = kestrel::ReadHttpUrl(U16ToUtf8(url));
    switch (read.fault) {
    case kestrel::UrlFault::None:
        break;
    case kestrel::UrlFault::Scheme:
        return Refuse(FailureKind::Server, u"UrlPath必须以“http://”开头");
    case kestrel::UrlFault::NoSlash:
        return Refuse(FailureKind::Server, u"UrlPath的主机名必须含有“/”");
    case kestrel::UrlFault::Port:
    case kestrel::UrlFault::Host:
    case kestrel::UrlFault::Malformed: {
        // Refused before anything connects: a cut port would reach another server.
        const std::u16string text = kestrel::UrlFaultText(read.fault, url);
        g_stDefaultLog.Save(("下载：" + U16ToUtf8(text)).c_str(), 0);
        return Refuse(FailureKind::Server, text);
    }
    }
    m_nService = 3;
    const std::u16string host = Utf8ToU16(read.url.host);
    const std::u16string object = Utf8ToU16(read.url.path);
    // Cutting a name to its field would address another server or object.
    if (host.size() >= std::size(m_szHostName) || object.size() >= std::size(m_szObjectName))
        return Refuse(FailureKind::Server, u"ParseUrl参数错误");
    if (read.url.server != m_strServer) {
        (void)CStrDeal::Copy(m_szHostName, host);
        m_nPort = read.url.port;
        m_strServer = read.url.server;
        DropConnection();
    }
    (void)CStrDeal::Copy(m_szObjectName, object);
    return {};
}

kestrel::Result<void> CKSLoad::Impl::Connect() {
    if (!m_hSession) {
        MultiHandle session(kestrel::CurlGlobalInit() == CURLE_OK ? curl_multi_init() : nullptr);
        // One cached connection: the first request to a new server closes the old one.
        if (!session || curl_multi_setopt(session.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK)
            return Refuse(kestrel::FailureKind::Network, u"打开网络失败!");
        m_hSession = std::move(session);
        m_pWake = m_hSession.get();
    }
    if (!m_hConnect) {
        if (!m_strServer.empty())
            m_hConnect = kestrel::CCurlEasy::Open();
        if (!m_hConnect)
            return Refuse(kestrel::FailureKind::Network, u"链接网络失败!");
    }
    if (!m_pBuffer) {
        try {
            m_pBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        } catch (const std::bad_alloc&) {
            return kestrel::Failure(kestrel::FailureKind::Network, u"");
        }
    }
    m_bAbort = 0;
    m_szErrInfo.clear();
    return {};
}

kestrel::Result<void> CKSLoad::Impl::LoadObject(const char16_t* szObjectName, const char16_t* szLocalPath,
                                                std::uint64_t dwStart, const Checkpoint& onDurable) {
    if (!szObjectName || !szLocalPath || U16Len(szObjectName) >= std::size(m_szObjectName) ||
        U16Len(szLocalPath) >= std::size(m_szLocalPath)) {
        kestrel::Failure f = Refuse(kestrel::FailureKind::Other, u"LoadFile参数错误");
        f.transience = kestrel::FailureClass::Permanent;
        return f;
    }
    m_bBusy = true;
    // Anything not known to be passing is a failure that asking again would repeat.
    FailedAs(kestrel::FailureClass::Permanent);
    m_nFileError = 0;
    (void)CStrDeal::Copy(m_szObjectName, U16View(szObjectName));  // both measured above
    (void)CStrDeal::Copy(m_szLocalPath, U16View(szLocalPath));
    m_pOnDurable = onDurable ? &onDurable : nullptr;
    kestrel::Result<void> result;
    if (GetFileSize(dwStart) == -1 || DownLoad() != 1)
        result = MakeFailure();
    CloseRequest();
    m_pOnDurable = nullptr;
    m_bBusy = false;
    m_bBusy.notify_all();
    return result;
}

// The transfer's failure as one record: the local file's when it was the file, the
// server's answer when one came, else the network's, with the client's own words.
kestrel::Failure CKSLoad::Impl::MakeFailure() const {
    const long status = m_heads.Status();
    kestrel::Failure f(kestrel::FailureKind::Network, m_szErrInfo);
    f.Answer(status >= 300 ? status : 0, ObjectUrl());
    if (m_nFileError != 0) {
        f.kind = kestrel::FailureKind::Disk;
        f.At(ToFsPath(U16View(m_szLocalPath)), m_nFileError);
    } else if (status >= 300) {
        f.kind = kestrel::FailureKind::Server;
    } else if (m_nResult != CURLE_OK) {
        f.Because(kestrel::CurlFailureText(m_hRequest, m_nResult));
    }
    f.transience = m_transience;
    f.retryAfter = m_retryAfter;
    return f;
}

void CKSLoad::Impl::Abort() {
    m_bAbort = 1;
    ++m_nAborts;
    // The worker sleeps in the session's poll; wake it to close its request.
    if (CURLM* session = m_pWake.load())
        curl_multi_wakeup(session);
}

void CKSLoad::Impl::ShowLastErr() {
    if (!m_szErrInfo.empty() && m_owner.m_hNotifyWnd)
        m_owner.m_hNotifyWnd->Send(m_owner.m_nNotifyMsg, reinterpret_cast<std::intptr_t>(m_szErrInfo.c_str()),
                                   1);
}

void CKSLoad::Impl::SetErrInfo(std::u16string_view szInfo) {
    if (m_bAbort)
        return;
    m_szErrInfo = szInfo;
    if (m_bShowErr)
        ShowLastErr();
}

// The running call's refusal, recorded as the last error. After an abort the failure has no
// words either: a text left from an earlier call would give the wrong reason.
kestrel::Failure CKSLoad::Impl::Refuse(kestrel::FailureKind kind, std::u16string_view szInfo) {
    SetErrInfo(szInfo);
    return kestrel::Failure(kind, m_bAbort ? std::u16string_view() : szInfo);
}

std::int64_t CKSLoad::Impl::GetFileSize(std::uint64_t dwStart) {
    CloseRequest();
    m_dwHaveWrite = dwStart;
    m_dwDurable = dwStart;
    if (U16Len(m_szObjectName) <= 1) {
        SetErrInfo(u"待下载的文件地址无效!");
        return -1;
    }
    // A redirect is followed with the same request, its Range included.
    std::string url = ObjectUrl();
    bool opened = true;
    Pump sent = Pump::Ready;
    const kestrel::Hop hop = kestrel::FollowRedirects(url, false, m_heads, [&](const std::string& next) {
        CloseRequest();
        opened = OpenRequest(dwStart, next);
        sent = opened ? Run(true) : Pump::Ended;
        return opened && sent == Pump::Ready;
    });
    if (!opened) {
        SetErrInfo(u"设置待下载的文件属性失败，以至于不能下载文件!");
        return -1;
    }
    if (sent != Pump::Ready) {
        if (sent == Pump::Ended &&
            (m_nResult == CURLE_PEER_FAILED_VERIFICATION || m_nResult == CURLE_SSL_CACERT_BADFILE)) {
            LogCurlFailure("证书验证失败", m_nResult);
            SetErrInfo(kestrel::CurlErrorText(m_nResult));
        } else if (sent == Pump::Ended &&
                   (m_nResult == CURLE_WEIRD_SERVER_REPLY || m_nResult == CURLE_UNSUPPORTED_PROTOCOL)) {
            LogCurlFailure("回复无效", m_nResult);
            SetErrInfo(u"检测请求下载文件的回复失败! 请重新操作。");
        } else {
            SendFailed();
        }
        return -1;
    }
    switch (hop) {
    case kestrel::Hop::Follow:
        break;
    case kestrel::Hop::TooMany:
        SetErrInfo(u"下载地址重定向次数过多!");
        return -1;
    case kestrel::Hop::OtherScheme:
    case kestrel::Hop::Downgrade:
        SetErrInfo(u"下载地址被重定向到不支持的协议!");
        return -1;
    }
    const int status = m_heads.Status();
    if (status == 401 || status == 407) {
        // Read to the end so that the connection stays usable.
        m_eSink = Sink::Discard;
        if (Unpause())
            Run(false);
    }
    if (const char16_t* error = kestrel::StatusError(status, dwStart)) {
        SetErrInfo(error);
        if (status >= 400) {
            m_transience = kestrel::ClassifyStatus(status);
            if (m_heads.retryAfter)
                m_retryAfter = kestrel::ParseRetryAfter(*m_heads.retryAfter, std::time(nullptr));
        }
        return -1;
    }
    if (dwStart > 0) {
        if (const char16_t* error = kestrel::RangeError(m_heads.contentRange, dwStart)) {
            SetErrInfo(error);
            return -1;
        }
        m_dwCurLength = dwStart;
    }
    const kestrel::LengthCheck length = kestrel::CheckLength(m_heads.contentLength, m_dwCurLength);
    if (length.error) {
        SetErrInfo(length.error);
        m_dwFileLength = -1;
        m_dwCurLength = 0;
        return -1;
    }
    m_dwFileLength = length.nTotal;
    return m_dwFileLength;
}

int CKSLoad::Impl::DownLoad() {
    if (!m_szLocalPath[0]) {
        SetErrInfo(u"没有本地路径!");
        return EndTransfer(0);
    }
    const bool resume = m_dwCurLength > 0;
    const char16_t* openFailed = resume ? u"打开电脑临时保存文件失败!" : u"创建电脑临时保存文件失败!";
    const std::string path = ToFsPath(U16View(m_szLocalPath));
    m_fd = CUniqueFd(resume ? ::open(path.c_str(), O_RDWR | O_CLOEXEC)
                            : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!m_fd.Valid()) {
        FileFailed(openFailed);
        return EndTransfer(0);
    }
    // A new file gets its full size at once; only the resume offset tells what is real.
    if (!resume && m_dwFileLength > 0 &&
        ::pwrite(m_fd.Get(), "", 1, static_cast<off_t>(m_dwFileLength - 1)) != 1) {
        FileFailed(openFailed);
        return EndTransfer(0);
    }
    struct stat info {};
    m_nFileSize = ::fstat(m_fd.Get(), &info) == 0 && S_ISREG(info.st_mode)
                      ? static_cast<std::uint64_t>(info.st_size)
                      : 0;
    if (::lseek(m_fd.Get(), static_cast<off_t>(m_dwCurLength.load()), SEEK_SET) < 0) {
        FileFailed(openFailed);
        return EndTransfer(0);
    }

    m_nFill = 0;
    m_tDurable = Clock::now();
    m_tPace = m_tDurable;
    m_nPaced = 0;
    m_bPaced = false;
    m_eSink = Sink::File;
    Pump read = Pump::Ended;
    if (Unpause())
        read = Run(false);

    int result = 0;
    if (m_bWriteFailed) {
        SetErrInfo(kWriteFailed);
    } else if (m_bAbort || read == Pump::Aborted) {
        // What was received before the abort is kept, so the resume offset covers it.
        WriteFill();
    } else if (m_bOverrun || m_nResult == CURLE_OK || m_nResult == CURLE_PARTIAL_FILE) {
        // The server ended the body; a short one is a short file, not a read failure.
        const bool written = WriteFill();
        if (written && (m_bOverrun || m_dwCurLength != static_cast<std::uint64_t>(m_dwFileLength.load()))) {
            SetErrInfo(u"下载文件有缺失!");
            // A body cut short can be resumed; one longer than announced cannot be trusted.
            if (!m_bOverrun)
                FailedAs(kestrel::FailureClass::Transient);
        } else if (!written || (m_pOnDurable && !FlushFileData(m_fd.Get()))) {
            FileFailed(kWriteFailed);  // a finished file is one whose bytes are on disk
        } else {
            result = 1;
        }
    } else {
        // The buffered bytes are dropped: the resume offset counts only what reached the file.
        LogCurlFailure("接收失败", m_nResult);
        ReadFailed();
    }
    return EndTransfer(result);
}

int CKSLoad::Impl::EndTransfer(int nResult) {
    m_dwCurLength = 0;
    m_eSink = Sink::Hold;
    if (nResult == 1) {
        m_dwHaveWrite = 0;
    } else if (m_pOnDurable && m_fd.Valid() && m_dwHaveWrite > m_dwDurable && !FlushFileData(m_fd.Get())) {
        // The caller keeps the count as its resume offset: it must not promise more
        // than the disk holds.
        m_dwHaveWrite = m_dwDurable;
    }
    m_fd.Close();
    return nResult;
}

int CKSLoad::Impl::Close() {
    DropConnection();
    m_pWake = nullptr;
    m_hSession.reset();
    return 1;
}

void CKSLoad::Impl::DropConnection() {
    CloseRequest();
    m_hConnect.Reset();
}

std::string CKSLoad::Impl::ObjectUrl() const {
    return kestrel::BuildUrl(m_strServer, U16ToUtf8(U16View(m_szObjectName)));
}

bool CKSLoad::Impl::OpenRequest(std::uint64_t dwStart, const std::string& url) {
    CURLM* session = m_hSession.get();
    CURL* h = m_hConnect.Get();
    if (!session || !h || !m_pBuffer)
        return false;

    m_heads.Clear();
    m_bDone = false;
    m_nResult = CURLE_OK;
    m_eSink = Sink::Hold;
    m_nFill = 0;
    m_bWriteFailed = false;
    m_bOverrun = false;

    std::string range;
    if (dwStart > 0)
        range = "RANGE: bytes=" + std::to_string(dwStart) + "-";
    for (const char* line : {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache", range.c_str()}) {
        if (*line && !m_pHeaders.Append(line)) {
            CloseRequest();
            return false;
        }
    }
    // Status, length and body are judged as the server sent them; redirects are
    // followed in GetFileSize, where their number and scheme are checked.
    kestrel::CCurlOptions options(h);
    options.Common(m_nStallBytes, m_nStallSeconds)
        .Address(url)
        .Set(CURLOPT_HTTPGET, 1L)
        .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .Set(CURLOPT_USERAGENT, "DODuzi")
        .Set(CURLOPT_HTTPHEADER, m_pHeaders.Get())
        .Set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
        .Set(CURLOPT_TCP_KEEPALIVE, 1L)
        .Set(CURLOPT_BUFFERSIZE, ReceiveChunk())
        .Set(CURLOPT_HEADERFUNCTION, &kestrel::CResponseHeaders::OnLine)
        .Set(CURLOPT_HEADERDATA, &m_heads)
        .Set(CURLOPT_WRITEFUNCTION, &Impl::OnBody)
        .Set(CURLOPT_WRITEDATA, this);
    m_nRequestAborts = m_nAborts;
    if (!options.Ok()) {
        LogCurlFailure("设置请求失败", options.Result());
        CloseRequest();
        return false;
    }
    if (curl_multi_add_handle(session, h) != CURLM_OK) {
        CloseRequest();
        return false;
    }
    m_hRequest = h;
    return true;
}

void CKSLoad::Impl::CloseRequest() {
    if (m_hRequest) {
        // Removing an unfinished transfer closes its connection.
        curl_multi_remove_handle(m_hSession.get(), m_hRequest);
        m_hRequest = nullptr;
    }
    m_pHeaders.Reset();
}

void CKSLoad::Impl::SendFailed() {
    LogCurlFailure("发送请求失败", m_nResult);
    FailedAs(kestrel::ClassifyCurl(m_nResult));
    SetErrInfo(InternetGetConnectedState() ? u"发送下载文件请求失败!" : u"网络不通，请重新确认网络！");
}

void CKSLoad::Impl::ReadFailed() {
    FailedAs(kestrel::ClassifyCurl(m_nResult));
    SetErrInfo(InternetGetConnectedState() ? u"服务器繁忙，获取文件失败，请稍候再试!"
                                           : u"网络不通，请重新确认网络！");
}

CKSLoad::Impl::Pump CKSLoad::Impl::Run(bool untilHeaders) {
    CURLM* session = m_hSession.get();
    for (;;) {
        if (m_nAborts != m_nRequestAborts)
            return Pump::Aborted;
        int running = 0;
        CURLMcode mc = curl_multi_perform(session, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(session, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_hRequest) {
                m_bDone = true;
                m_nResult = msg->data.result;
            }
        }
        if (untilHeaders && m_heads.Done())
            return Pump::Ready;
        int waitMs = 1000;
        if (m_bPaced) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_tResume - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
        }
        if (mc == CURLM_OK && !m_bDone)
            mc = curl_multi_poll(session, nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK && !m_bDone) {
            m_bDone = true;
            m_nResult = CURLE_RECV_ERROR;
        }
        if (m_bPaced && !m_bDone && Clock::now() >= m_tResume) {
            m_bPaced = false;
            Unpause();
        }
        if (m_bDone)
            return Pump::Ended;
        // A server that goes quiet must not hold back what already arrived.
        if (m_eSink == Sink::File)
            CheckpointIfDue();
    }
}

bool CKSLoad::Impl::Unpause() {
    // Delivers what was held back while the headers were judged.
    const CURLcode rc = curl_easy_pause(m_hRequest, CURLPAUSE_CONT);
    if (rc != CURLE_OK && !m_bDone) {
        m_bDone = true;
        m_nResult = rc;
    }
    return rc == CURLE_OK;
}

bool CKSLoad::Impl::WriteFill() {
    if (m_nFill == 0)
        return true;
    // The buffer goes out as one unit for the counters, but in pieces to the system: one
    // 1 MiB write into the page cache measured about three times slower than 64 KiB ones.
    for (std::uint32_t off = 0; off < m_nFill;) {
        const std::size_t n = std::min<std::size_t>(kWritePiece, m_nFill - off);
        if (!WritePiece(m_pBuffer.get() + off, n)) {
            m_nFileError = errno;
            m_bWriteFailed = true;
            return false;
        }
        off += n;
    }
    m_dwHaveWrite += m_nFill;
    m_nFill = 0;
    return true;
}

bool CKSLoad::Impl::WritePiece(const std::uint8_t* p, std::size_t n) {
    // Zeros over a hole of the file are left as the hole: the file reads the same, and
    // sparse content takes no disk. Only a hole counts: a resumed file may hold bytes an
    // earlier attempt wrote past its offset.
    const int fd = m_fd.Get();
    if (AllZero(p, n)) {
        const off_t pos = ::lseek(fd, 0, SEEK_CUR);
        if (pos >= 0 && static_cast<std::uint64_t>(pos) + n <= m_nFileSize) {
            const off_t data = ::lseek(fd, pos, SEEK_DATA);
            const bool hole = data < 0 ? errno == ENXIO : data >= pos + static_cast<off_t>(n);
            if (::lseek(fd, hole ? pos + static_cast<off_t>(n) : pos, SEEK_SET) < 0)
                return false;
            if (hole)
                return true;
        }
    }
    return WriteFully(fd, p, n);
}

void CKSLoad::Impl::CheckpointIfDue() {
    if (!m_pOnDurable || m_bWriteFailed)
        return;
    const std::uint64_t have = m_dwHaveWrite + m_nFill;
    if (have == m_dwDurable)
        return;
    const Clock::time_point now = Clock::now();
    if (have - m_dwDurable < kCheckpointBytes && now - m_tDurable < std::chrono::milliseconds(kCheckpointMs))
        return;
    // Only bytes on the disk count: the reported offset is never ahead of them.
    if (!WriteFill() || !FlushFileData(m_fd.Get()))
        return;
    m_dwDurable = m_dwHaveWrite;
    (*m_pOnDurable)(m_dwDurable);
    // The period counts from the end of this one: slow flushes do not pile up.
    m_tDurable = Clock::now();
}

std::size_t CKSLoad::Impl::OnBody(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Impl*>(self)->Body(data, size * n);
}

bool CKSLoad::Impl::AheadOfPace() {
    if (m_nRateLimit <= 0)
        return false;
    const Clock::time_point due = m_tPace + std::chrono::microseconds(m_nPaced * 1000000 / m_nRateLimit);
    if (Clock::now() < due) {
        m_bPaced = true;
        m_tResume = due;
        return true;
    }
    return false;
}

std::size_t CKSLoad::Impl::Body(const char* data, std::size_t n) {
    if (m_eSink == Sink::Hold)
        return CURL_WRITEFUNC_PAUSE;
    if (m_eSink == Sink::Discard)
        return n;
    // Held back, not lost: the paused piece comes again when the transfer goes on.
    if (AheadOfPace())
        return CURL_WRITEFUNC_PAUSE;
    m_nPaced += static_cast<std::int64_t>(n);
    std::size_t left = n;
    while (left > 0) {
        std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(left, kBufferSize - m_nFill));
        const std::uint64_t cur = m_dwCurLength;
        const std::int64_t room = m_dwFileLength - static_cast<std::int64_t>(cur);
        if (take > room) {
            // More than announced: keep the announced bytes, stop the transfer.
            m_bOverrun = true;
            take = static_cast<std::uint32_t>(std::max<std::int64_t>(room, 0));
        }
        std::memcpy(m_pBuffer.get() + m_nFill, data, take);
        m_nFill += take;
        m_dwCurLength = cur + take;
        m_nReceived.fetch_add(take, std::memory_order_relaxed);
        data += take;
        left -= take;
        if (m_nFill > kFlushAt && !WriteFill())
            return 0;
        if (m_bOverrun)
            return 0;
    }
    CheckpointIfDue();
    if (m_bWriteFailed)
        return 0;
    // Checked after every read: an abort ends the transfer with this read counted.
    return m_bAbort ? 0 : n;
}
