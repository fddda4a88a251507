// InternetRequest: the program's only network client, on libcurl.
//
// One request fetches one resource with an HTTP(S) GET or an FTP download and
// blocks the worker thread that drives it: Execute starts the transfer and waits
// until the server answers, GetResponse waits for the whole body. Four objects are
// chained by shared ownership, each later one keeping the earlier alive:
//   InternetSession -> InternetDomain -> InternetRequest -> InternetResponse (the data).
// Callers: MakeInternetSession, Open, Connect(host, port, scheme number),
// OpenRequest(path, listener), GetResponse, then let go of everything.
//
// The transfer is driven on the calling thread (curl's multi interface), so the
// listener is called on that thread too. Only http, https and ftp are fetched,
// redirects included; https checks the server's certificate; a final HTTP status
// outside 200..299 is an error and the body is dropped, and so is a body longer
// (InternetErrorExcess) or shorter (InternetErrorIncomplete) than its
// Content-Length or an answer without a status line (InternetErrorProtocol).
// Bodies are capped (512 MiB): a larger announced length is refused before the
// body, an unannounced one as soon as the cap is passed. A body is kept in memory,
// or written to a file as it arrives when OpenRequest is given one (downloads). A
// stop flag given to OpenRequest ends the transfer within a tenth of a second.
//
// Waits (InternetLimits): FTP transfer start 20 s (error 258), HTTP answer 30 s
// (no error: the reads wait on), each HTTP read 60 s without data (error 1460),
// the whole FTP transfer 120 s (error 1460).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/InternetError.h"
#include "net/InternetUrl.h"

// libcurl's handle types (as its header declares them).
typedef void CURL;
typedef void CURLM;
struct curl_slist;

// Status numbers reported to IInternetRequestCallback::OnStatus.
enum InternetStatus : uint32_t {
    InternetStatusResolvingName = 10,
    InternetStatusNameResolved = 11,
    InternetStatusConnectingToServer = 20,
    InternetStatusConnectedToServer = 21,
    InternetStatusSendingRequest = 30,
    InternetStatusRequestSent = 31,
    InternetStatusReceivingResponse = 40,
    InternetStatusResponseReceived = 41,
    InternetStatusClosingConnection = 50,
    InternetStatusConnectionClosed = 51,
    InternetStatusDetectingProxy = 80,
    InternetStatusRequestComplete = 100,
    InternetStatusRedirect = 110,
};

// Progress of a request, called on the thread that drives it; must not block.
class IInternetRequestCallback {
public:
    // Every status, before the specific call below.
    virtual void OnStatus(uint32_t status) = 0;
    // Status 41: `bytes` more bytes of the body arrived.
    virtual void OnResponseReceived(uint32_t bytes) = 0;
    // Status 30: the connection stands and the request goes out (again after a redirect).
    virtual void OnSendingRequest() = 0;
    // Status 100: the transfer ended, successfully or not.
    virtual void OnRequestComplete() = 0;
    virtual ~IInternetRequestCallback() = default;
};

// Time limits and the body cap of every request. Tests shorten them.
struct InternetLimits {
    std::chrono::milliseconds ftpStartWait{20000};
    std::chrono::milliseconds sendWait{30000};
    std::chrono::milliseconds readWait{60000};
    std::chrono::milliseconds ftpTransferWait{120000};
    uint64_t maxResponseBytes = uint64_t(512) << 20;
};
InternetLimits GetInternetLimits();
void SetInternetLimits(const InternetLimits& limits);

class InternetResponse {
public:
    InternetResponse(std::string fileName, std::string url, std::vector<uint8_t> data, uint64_t size);

    // The Content-Disposition file name as the server sent it; empty when none.
    const std::string& GetFileName() const { return fileName_; }
    // The URL the body came from, after any redirection.
    const std::string& GetUrl() const { return url_; }
    // The body, followed by two zero bytes that the size does not count; a body
    // written to a file is not here (only the zero bytes), its size still counts.
    const uint8_t* GetData() const { return data_.data(); }
    uint64_t GetSize() const { return size_; }
    // The body read as text up to its first zero byte.
    std::string GetText() const;

private:
    std::string fileName_;
    std::string url_;
    std::vector<uint8_t> data_;
    uint64_t size_;
};

class InternetDomain;
class InternetRequest;

class InternetSession : public std::enable_shared_from_this<InternetSession> {
public:
    // The agent text every request sends.
    static constexpr const char* AgentText = "Mozilla/5.0 (Windows NT 6.3; WOW64; Trident/7.0; rv:11.0) like Gecko";

    virtual ~InternetSession() = default;

    // Starts the network library (once per process). False when it cannot start;
    // GetLastError then says why.
    bool Open();
    uint32_t GetLastError() const { return lastError_; }
    bool IsOpen() const { return open_; }

    // A domain for the host, port and service kind (the URL's scheme number). Null
    // with `error` set for a session that is not open or a scheme other than http,
    // https and ftp. No connection is made yet: the request makes it.
    std::shared_ptr<InternetDomain> Connect(const std::string& host, uint16_t port, int32_t serviceKind,
                                            uint32_t& error);

private:
    bool open_ = false;
    uint32_t lastError_ = 0;
};

std::shared_ptr<InternetSession> MakeInternetSession();

class InternetDomain : public std::enable_shared_from_this<InternetDomain> {
public:
    InternetDomain(std::shared_ptr<InternetSession> session, std::string host, uint16_t port, int32_t serviceKind);
    virtual ~InternetDomain() = default;

    // A request for the path (with its query) whose transfer has been started; null
    // with `error` set when it could not be. `listener` (not owned) must outlive the
    // request; `stop` (not owned, may be null) ends the transfer when it turns true.
    // `bodyFile` (an open file descriptor, not owned; -1 for none): the body is
    // written there as it arrives instead of being kept, and the response carries
    // only its size; a failed write ends the transfer with InternetErrorLocalFile.
    // `keepBytes` (above 0, for a body kept in memory): the transfer ends once that
    // much of the body arrived, and the response holds those bytes (a page read
    // only so far is received only so far).
    std::shared_ptr<InternetRequest> OpenRequest(const std::string& path, IInternetRequestCallback* listener,
                                                 uint32_t& error, const std::atomic<bool>* stop = nullptr,
                                                 int bodyFile = -1, uint64_t keepBytes = 0);

    const std::string& GetHost() const { return host_; }
    uint16_t GetPort() const { return port_; }
    int32_t GetServiceKind() const { return serviceKind_; }

private:
    std::string host_;
    uint16_t port_;
    int32_t serviceKind_;
    std::shared_ptr<InternetSession> session_;
};

class InternetRequest {
public:
    InternetRequest(std::shared_ptr<InternetDomain> domain, std::string path, IInternetRequestCallback* listener,
                    const std::atomic<bool>* stop, int bodyFile = -1, uint64_t keepBytes = 0);
    ~InternetRequest();
    InternetRequest(const InternetRequest&) = delete;
    InternetRequest& operator=(const InternetRequest&) = delete;

    // Starts the transfer and waits until the server answers (HTTP: at most the send
    // wait, after which the reads wait on; FTP: the start wait, else 258). 0 or an
    // error code.
    uint32_t Execute();

    // Waits for the whole body. Null with `error` set when the transfer failed, timed
    // out, was stopped, exceeded the cap or ended with an HTTP status outside 2xx.
    std::shared_ptr<InternetResponse> GetResponse(uint32_t& error);

    // What the answer said so far, also when the transfer failed: the
    // Content-Disposition file name (empty when none) and the URL after any
    // redirection.
    std::string GetFileName() const;
    std::string GetEffectiveUrl() const;

private:
    enum class Phase { Answer, Body };

    // Drives the transfer until the phase's goal, the stop flag or its wait's end.
    uint32_t Drive(Phase phase);
    uint32_t FinalError() const;
    void Finish(int result);
    bool IsFtp() const;

    static size_t OnData(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnPrerequest(void* self, char*, char*, int, int);
    static int OnDebug(CURL*, int type, char* text, size_t size, void* self);

    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;

    std::shared_ptr<InternetDomain> domain_;
    std::string path_;
    std::string url_;
    IInternetRequestCallback* listener_;  // not owned
    const std::atomic<bool>* stop_;       // not owned

    // FTP data goes to a temporary file, read back and removed by GetResponse,
    // unless the caller gave a file for the body.
    std::string tempPath_;
    int tempFd_ = -1;
    int bodyFd_ = -1;  // not owned

    std::vector<uint8_t> body_;
    uint64_t received_ = 0;
    bool started_ = false;       // the request went out (FTP: logged in)
    bool excess_ = false;        // the body went on past its Content-Length
    bool answered_ = false;      // a status line or data arrived
    bool done_ = false;
    int result_ = 0;             // CURLcode of the finished transfer
    uint32_t abortCode_ = 0;     // why our own callback ended the transfer
    uint64_t keepBytes_ = 0;     // 0: the whole body (up to the cap)
    bool kept_ = false;          // the body reached keepBytes_ and the transfer was ended
    std::chrono::steady_clock::time_point lastData_;
};
