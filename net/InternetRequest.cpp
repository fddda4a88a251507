/*
 * Fetches HTTP, HTTPS and FTP addresses through curl, on the caller's thread and in two steps.
 * OpenRequest runs Execute, which sets up the transfer and drives it until the server begins to
 * answer; GetResponse then drives the same transfer to its end and hands over the body. The curl
 * callbacks leave what they learn in the request's fields, Drive reads those between polls, and
 * FinalError makes one error code of them. A request holds its domain and the domain its session,
 * so the caller may let go of either early. The limits and curl's global start are shared by the
 * whole process.
 */
#include "net/InternetRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/String.h"
#include "net/CurlLibrary.h"
#include "net/NetDebug.h"
#include "platform/Files.h"

namespace {

// Guards currentLimits, which is handed out and taken by copy. Drive keeps one copy for a whole
// phase, while OnData asks again for each block when no keep size is set, so a change can reach a
// transfer under way.
std::mutex limitsLock;
InternetLimits currentLimits;

std::once_flag libraryOnce;
// Written once inside call_once and read after it returns, which is what makes the unlocked read
// in Open correct on every thread.
CURLcode libraryResult = CURLE_OK;

// What curl reports, in our own numbers.
uint32_t errorForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return InternetErrorNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return InternetErrorUnsupportedScheme;
    case CURLE_URL_MALFORMAT:
        return InternetErrorBadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return InternetErrorResolve;
    case CURLE_COULDNT_CONNECT:
        return InternetErrorConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return InternetErrorSecure;
    case CURLE_SEND_ERROR:
        return InternetErrorSend;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return InternetErrorReceive;
    case CURLE_PARTIAL_FILE:
        return InternetErrorIncomplete;
    case CURLE_OPERATION_TIMEDOUT:
        return InternetErrorTimeout;
    case CURLE_TOO_MANY_REDIRECTS:
        return InternetErrorRedirects;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return InternetErrorRemoteFile;
    case CURLE_LOGIN_DENIED:
        return InternetErrorLogin;
    case CURLE_OUT_OF_MEMORY:
        return InternetErrorNoMemory;
    case CURLE_FILESIZE_EXCEEDED:
        return InternetErrorTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
        return InternetErrorStopped;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return InternetErrorProtocol;
    // A write error lands here too, but when OnData itself ended the transfer FinalError answers
    // from abortCode_ or kept_ before it asks this function.
    default:
        return InternetErrorTransfer;
    }
}

std::string trimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // Line ends are cut at the back only: " a b \r\n" becomes "a b", the inner space staying.
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The file name of a Content-Disposition value: filename="quoted" (backslash
// escapes), filename=token, or filename*=UTF-8''percent-encoded, which wins when
// both are given. Empty when there is none.
std::string contentDispositionFileName(const std::string& value)
{
    // For attachment; filename="a.txt"; filename*=UTF-8''b%20c.txt the first pass drops
    // "attachment", the second sets plain to a.txt, the third sets extended to "b c.txt", and that
    // is returned.
    std::string plain, extended;
    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && (value[i] == ' ' || value[i] == '\t' || value[i] == ';'))
            ++i;
        const size_t nameStart = i;
        while (i < n && value[i] != '=' && value[i] != ';')
            ++i;
        const std::string name = ToLower(trimSpaces(value.substr(nameStart, i - nameStart)));
        // At a semicolon the next pass skips it and reads the following parameter; at the end of
        // the text the loop condition ends the walk.
        if (i >= n || value[i] == ';')
            continue;  // the disposition type, or a parameter without a value
        ++i;
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        std::string parameter;
        if (i < n && value[i] == '"') {
            for (++i; i < n && value[i] != '"'; ++i) {
                // The escaped character is taken as it is, so \" does not close the quotes. A
                // backslash that ends the text has nothing to escape and is kept.
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                parameter += value[i];
            }
            // Whatever stands between the closing quote and the next semicolon is ignored.
            while (i < n && value[i] != ';')
                ++i;
        } else {
            const size_t start = i;
            while (i < n && value[i] != ';')
                ++i;
            parameter = trimSpaces(value.substr(start, i - start));
        }
        if (name == "filename") {
            plain = parameter;
        } else if (name == "filename*") {
            // The value is charset'language'name. In UTF-8'en'a%20b the quotes are at 5 and 8, so
            // the charset is the first five characters and the name starts at 9. With a quote
            // missing or another charset, extended stays as it was and the plain name can still
            // serve.
            const size_t charsetEnd = parameter.find('\'');
            const size_t languageEnd = charsetEnd == std::string::npos ? charsetEnd : parameter.find('\'', charsetEnd + 1);
            const std::string charset = ToLower(parameter.substr(0, charsetEnd));
            if (languageEnd != std::string::npos && (charset == "utf-8" || charset == "us-ascii"))
                extended = UnescapeUrl(parameter.substr(languageEnd + 1));
        }
    }
    return extended.empty() ? plain : extended;
}

}  // namespace

InternetLimits GetInternetLimits()
{
    std::lock_guard<std::mutex> guard(limitsLock);
    return currentLimits;
}

void SetInternetLimits(const InternetLimits& limits)
{
    std::lock_guard<std::mutex> guard(limitsLock);
    currentLimits = limits;
}

// ---------------------------------------------------------------- response

InternetResponse::InternetResponse(std::string fileName, std::string url, std::vector<uint8_t> data, uint64_t size)
    : fileName_(std::move(fileName)), url_(std::move(url)), data_(std::move(data)), size_(size)
{
    // The size may be larger than the data: a body written to the caller's file comes with an
    // empty vector and the count of bytes written. Only data beyond the size is cut.
    if (data_.size() > size_)
        data_.resize(static_cast<size_t>(size_));
    // These zeros end the text for GetText, even when the body is empty, and are not counted in
    // size_.
    data_.push_back(0);
    data_.push_back(0);
}

std::string InternetResponse::GetText() const
{
    // The text ends at the first zero byte, so a body with zeros inside comes back shortened; the
    // data itself keeps all its bytes.
    return std::string(reinterpret_cast<const char*>(data_.data()));
}

// ---------------------------------------------------------------- session

std::shared_ptr<InternetSession> MakeInternetSession()
{
    return std::make_shared<InternetSession>();
}

bool InternetSession::Open()
{
    // curl's global start runs once per process, whichever session comes first. Its result is
    // kept, so after a failure each later Open fails as well without a new try.
    std::call_once(libraryOnce, [] {
        libraryResult = Curl() ? Curl()->global_init(CURL_GLOBAL_DEFAULT) : CURLE_FAILED_INIT;
    });
    open_ = libraryResult == CURLE_OK;
    lastError_ = open_ ? InternetErrorNone : InternetErrorInit;
    return open_;
}

std::shared_ptr<InternetDomain> InternetSession::Connect(const std::string& host, uint16_t port, int32_t serviceKind,
                                                         uint32_t& error)
{
    // No connection is made here: the arguments are checked and stored, and the network is first
    // touched in Execute. The error is written on failure only, so callers set it beforehand.
    if (!open_) {
        error = InternetErrorInit;
    } else if (serviceKind != InternetSchemeFtp && serviceKind != InternetSchemeHttp &&
               serviceKind != InternetSchemeHttps) {
        error = InternetErrorUnsupportedScheme;
    } else if (host.empty()) {
        error = InternetErrorBadUrl;
    } else {
        // shared_from_this needs a session that is owned by a shared_ptr, as MakeInternetSession
        // returns it.
        return std::make_shared<InternetDomain>(shared_from_this(), host, port, serviceKind);
    }
    LogInternetError(error);
    return nullptr;
}

// ---------------------------------------------------------------- domain

InternetDomain::InternetDomain(std::shared_ptr<InternetSession> session, std::string host, uint16_t port,
                               int32_t serviceKind)
    : host_(std::move(host)), port_(port), serviceKind_(serviceKind), session_(std::move(session))
{
}

std::shared_ptr<InternetRequest> InternetDomain::OpenRequest(const std::string& path,
                                                             IInternetRequestCallback* listener, uint32_t& error,
                                                             const std::atomic<bool>* stop, int bodyFile,
                                                             uint64_t keepBytes)
{
    // The listener and the stop flag are kept as plain pointers and used again during GetResponse,
    // so both must live until the response has been fetched.
    auto request = std::make_shared<InternetRequest>(shared_from_this(), path, listener, stop, bodyFile, keepBytes);
    const uint32_t result = request->Execute();
    if (result != InternetErrorNone) {
        LogInternetError(result);
        error = result;
        // Returning drops the last reference to the request, and its destructor frees the curl
        // handles and a temporary file.
        return nullptr;
    }
    return request;
}

// ---------------------------------------------------------------- request

InternetRequest::InternetRequest(std::shared_ptr<InternetDomain> domain, std::string path,
                                 IInternetRequestCallback* listener, const std::atomic<bool>* stop, int bodyFile,
                                 uint64_t keepBytes)
    : domain_(std::move(domain)),
      path_(std::move(path)),
      listener_(listener),
      stop_(stop),
      bodyFd_(bodyFile),
      keepBytes_(bodyFile < 0 ? keepBytes : 0)
{
    NetDebugPrint("InternetRequest(" + path_ + ")\n");
}

InternetRequest::~InternetRequest()
{
    NetDebugPrint("~InternetRequest(" + path_ + ")\n");
    // The easy handle has to leave the multi handle before either is cleaned up. The header list
    // goes after the easy handle, which refers to it without a copy.
    if (multi_ && easy_)
        Curl()->multi_remove_handle(multi_, easy_);
    if (easy_)
        Curl()->easy_cleanup(easy_);
    if (multi_)
        Curl()->multi_cleanup(multi_);
    if (headers_)
        Curl()->slist_free_all(headers_);
    // Only the request's own temporary file is closed; the descriptor in bodyFd_ belongs to the
    // caller and stays open.
    if (tempFd_ >= 0)
        ::close(tempFd_);
    // A request given up before its response leaves no temporary file behind.
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    NetDebugPrint("~InternetRequest(" + path_ + ") - Done\n");
}

bool InternetRequest::IsFtp() const
{
    return domain_->GetServiceKind() == InternetSchemeFtp;
}

uint32_t InternetRequest::Execute()
{
    NetDebugPrint("InternetRequest.Execute() - Start\n");
    const InternetLimits limits = GetInternetLimits();
    UrlParts parts;
    parts.scheme = IsFtp() ? "ftp" : domain_->GetServiceKind() == InternetSchemeHttps ? "https" : "http";
    parts.host = domain_->GetHost();
    parts.port = domain_->GetPort();
    // The path is given a leading slash when it lacks one: "a/b" becomes "/a/b" and an empty path
    // "/".
    url_ = MakeUrlOrigin(parts) + EscapeUrlText(path_.empty() || path_[0] != '/' ? "/" + path_ : path_);

    if (!Curl())
        return InternetErrorInit;
    easy_ = Curl()->easy_init();
    multi_ = Curl()->multi_init();
    // Whichever handle was created is already in its field, so the destructor frees it on this
    // early return.
    if (!easy_ || !multi_)
        return InternetErrorInit;

    // An FTP body without a file from the caller goes to a temporary one, which GetResponse reads
    // back. HTTP bodies are collected in memory instead.
    if (IsFtp() && bodyFd_ < 0) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec)
            folder = "/tmp";
        std::string pattern = (folder / "FtpXXXXXX").string();
        // mkostemp replaces the six X in place, so afterwards pattern holds the real name.
        // tempPath_ is set only after success, so the destructor never removes a file that was not
        // created here.
        tempFd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (tempFd_ < 0)
            return InternetErrorLocalFile;
        tempPath_ = pattern;
    }

    Curl()->easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    // Keeps curl from using signals for its timeouts, which would not suit a process with several
    // threads.
    Curl()->easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    Curl()->easy_setopt(easy_, CURLOPT_USERAGENT, InternetSession::AgentText);
    Curl()->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    // Redirects are held to the same schemes as the first address; a server cannot send the
    // request on to, say, a file: address.
    Curl()->easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    Curl()->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    // Ten redirects are followed; one more ends the transfer with InternetErrorRedirects.
    Curl()->easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    Curl()->easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl()->easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Lets curl refuse a body whose announced size is over the limit. A body without an announced
    // size is counted in OnData.
    Curl()->easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxResponseBytes));
    if (IsLoopbackHost(domain_->GetHost()))
        Curl()->easy_setopt(easy_, CURLOPT_PROXY, "");  // a proxy must not see local test servers
    // curl does not copy this list, so it has to stay until the transfer is over; the destructor
    // frees it.
    headers_ = Curl()->slist_append(nullptr, "Accept: */*");
    Curl()->easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    Curl()->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &InternetRequest::OnData);
    // The callbacks get the request as a plain pointer, so it must stay at its address as long as
    // the easy handle exists.
    Curl()->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    Curl()->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &InternetRequest::OnHeader);
    Curl()->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    Curl()->easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &InternetRequest::OnPrerequest);
    Curl()->easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    if (!IsFtp()) {
        // The debug callback is wanted for one message, see OnDebug, and curl calls it only with
        // CURLOPT_VERBOSE on.
        Curl()->easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &InternetRequest::OnDebug);
        Curl()->easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
        Curl()->easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    }
    if (Curl()->multi_add_handle(multi_, easy_) != CURLM_OK)
        return InternetErrorInit;
    NetDebugPrint("InternetRequest.Execute() - Opened\n");

    const uint32_t result = Drive(Phase::Answer);
    if (result == InternetErrorNone)
        NetDebugPrint("InternetRequest.Execute() - Done\n");
    return result;
}

std::shared_ptr<InternetResponse> InternetRequest::GetResponse(uint32_t& error)
{
    NetDebugPrint("InternetRequest.GetResponse() - Start\n");
    // Carries on with the handle Execute started. If the transfer already ended there, as a short
    // page may, Drive returns its final result without waiting.
    const uint32_t result = Drive(Phase::Body);
    NetDebugFormat("InternetRequest.GetResponse() - Done[%u]\n", result);
    if (result != InternetErrorNone) {
        error = result;
        return nullptr;
    }
    std::string url = GetEffectiveUrl();
    if (bodyFd_ >= 0)
        return std::make_shared<InternetResponse>(GetFileName(), std::move(url), std::vector<uint8_t>(), received_);
    if (IsFtp()) {
        ::close(tempFd_);
        // With the descriptor at -1 and the path cleared below, the destructor does not close or
        // remove the file a second time.
        tempFd_ = -1;
        std::vector<uint8_t> data;
        const bool read = zarn::platform::ReadWholeFile(tempPath_, GetInternetLimits().maxResponseBytes, data);
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
        if (!read) {
            error = InternetErrorLocalFile;
            return nullptr;
        }
        const uint64_t size = data.size();
        return std::make_shared<InternetResponse>(std::string(), std::move(url), std::move(data), size);
    }
    // The body is moved out of the request, so the response can be fetched once.
    return std::make_shared<InternetResponse>(GetFileName(), std::move(url), std::move(body_), received_);
}

std::string InternetRequest::GetFileName() const
{
    if (!easy_ || IsFtp())
        return std::string();
    std::string fileName;
    curl_header* header = nullptr;
    // The -1 asks for the headers of the last request, so after redirects the final answer's name
    // counts. The header belongs to curl, and the name is copied out of it.
    if (Curl()->easy_header(easy_, "Content-Disposition", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header) {
        fileName = contentDispositionFileName(header->value);
        if (!fileName.empty())
            NetDebugPrint("InternetRequest.GetResponse() - Filename[" + fileName + "]\n");
    }
    return fileName;
}

std::string InternetRequest::GetEffectiveUrl() const
{
    // After redirects this is the address that was reached last. curl owns the text, hence the
    // copy; url_ serves when there is none.
    char* effective = nullptr;
    if (easy_)
        Curl()->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    return effective ? std::string(effective) : url_;
}

uint32_t InternetRequest::Drive(Phase phase)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const InternetLimits limits = GetInternetLimits();
    const auto start = steady_clock::now();
    // Each phase starts its wait afresh, so time the caller spends between Execute and GetResponse
    // is not held against the server.
    lastData_ = start;
    bool reportedWait = false;
    for (;;) {
        int running = 0;
        // A failure of the multi handle is recorded like an ended transfer, so the listener is
        // told and the loop ends; it comes out as InternetErrorTransfer.
        if (Curl()->multi_perform(multi_, &running) != CURLM_OK && !done_)
            Finish(CURLE_FAILED_INIT);
        int queued = 0;
        // The done_ test lets Finish run once for each request, however often the loop comes by.
        while (CURLMsg* message = Curl()->multi_info_read(multi_, &queued))
            if (message->msg == CURLMSG_DONE && !done_)
                Finish(message->data.result);

        if (phase == Phase::Answer) {
            // A failure before the server answered belongs to the sending step; what
            // the answer says is the response's business.
            if (done_)
                return answered_ ? InternetErrorNone : FinalError();
            if (IsFtp() ? (started_ || answered_) : answered_)
                return InternetErrorNone;
        } else if (done_) {
            return FinalError();
        }
        // Tested after done_, so a transfer that is already complete keeps its result even when a
        // stop was asked for.
        if (stop_ && stop_->load(std::memory_order_relaxed))
            return InternetErrorStopped;

        const auto now = steady_clock::now();
        steady_clock::time_point deadline;
        if (phase == Phase::Answer)
            deadline = start + (IsFtp() ? limits.ftpStartWait : limits.sendWait);
        else
            deadline = IsFtp() ? start + limits.ftpTransferWait : lastData_ + limits.readWait;
        if (now >= deadline) {
            if (phase == Phase::Body) {
                NetDebugPrint("InternetRequest.GetResponse() - Pending - Wait Timeout\n");
                return InternetErrorTimeout;
            }
            if (IsFtp())
                return InternetErrorWaitTimeout;
            // An HTTP answer that is slow to begin is no error: the reads wait on.
            NetDebugPrint("InternetRequest.Execute() - Wait Timeout\n");
            return InternetErrorNone;
        }
        if (!reportedWait) {
            NetDebugPrint(phase == Phase::Answer ? "InternetRequest.Execute() - Pending - Waiting\n"
                                                 : "InternetRequest.GetResponse() - Pending - Waiting\n");
            reportedWait = true;
        }
        // Short polls keep a stop noticed within a tenth of a second.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
        // The wait is at least 1 ms, because a remainder below that rounds to 0 and the loop would
        // spin, and at most 100 ms; 5000 ms left gives 100. Network activity ends it sooner.
        Curl()->multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 100)), nullptr);
    }
}

uint32_t InternetRequest::FinalError() const
{
    // Comes first because curl reports a callback that ended the transfer as a mere write error;
    // the real cause is in abortCode_.
    if (abortCode_ != InternetErrorNone)
        return abortCode_;
    // Ended by this side with all that was wanted: not an error of the transfer.
    if (kept_)
        return InternetErrorNone;
    long status = 0;
    if (!IsFtp())
        Curl()->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (result_ == CURLE_UNSUPPORTED_PROTOCOL && !IsFtp() && status == 0 && started_) {
        // The scheme was fine (a refused one never reaches a server): what came back
        // had no status line (HTTP/0.9 or no HTTP at all).
        return InternetErrorProtocol;
    }
    if (result_ != CURLE_OK)
        return errorForCurl(static_cast<CURLcode>(result_));
    if (!IsFtp()) {
        // A status outside 100 to 999, such as 0 when none was read, is a protocol error; within
        // it, anything but 200 to 299 gets the code for that status.
        if (status < 100 || status > 999)
            return InternetErrorProtocol;
        if (status < 200 || status > 299)
            return InternetErrorForHttpStatus(status);
        // The body was cut at its announced length and the rest thrown away: what
        // was kept may not be what the server meant to send.
        if (excess_)
            return InternetErrorExcess;
    }
    return InternetErrorNone;
}

void InternetRequest::Finish(int result)
{
    // Set before the listener is called, so the request already counts as done during those calls.
    done_ = true;
    result_ = result;
    NetDebugFormat("Status: Request complete *** (%d, %d)\n", result == CURLE_OK ? 1 : 0, result);
    if (listener_) {
        listener_->OnStatus(InternetStatusRequestComplete);
        listener_->OnRequestComplete();
    }
}

size_t InternetRequest::OnData(char* data, size_t size, size_t count, void* self)
{
    auto* request = static_cast<InternetRequest*>(self);
    const size_t bytes = size * count;
    request->answered_ = true;
    if (!request->IsFtp()) {
        // An error page is not what was asked for: stop reading it at once.
        long status = 0;
        Curl()->easy_getinfo(request->easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            // The cause is stored before returning 0, which makes curl give up the transfer.
            request->abortCode_ = InternetErrorForHttpStatus(status);
            return 0;
        }
    }
    // What is kept of a body wanted only so far: the rest is not received.
    size_t take = bytes;
    // With keepBytes_ 1000, 900 received and a block of 300, take becomes 100 and kept_ ends the
    // transfer. A block that reaches 1000 exactly does the same. keepBytes_ is 0, meaning no such
    // cut, whenever the body goes to the caller's file.
    if (request->keepBytes_ > 0 && request->received_ + bytes >= request->keepBytes_) {
        take = static_cast<size_t>(request->keepBytes_ - request->received_);
        request->kept_ = true;
    }
    const uint64_t limit = request->keepBytes_ > 0 ? request->keepBytes_ : GetInternetLimits().maxResponseBytes;
    // A block that would pass the limit is dropped whole; a body of exactly the limit is accepted.
    // With a keep size the cut above already holds take within it.
    if (request->received_ + take > limit) {
        request->abortCode_ = InternetErrorTooLarge;
        return 0;
    }
    if (request->bodyFd_ >= 0 || request->IsFtp()) {
        const int fd = request->bodyFd_ >= 0 ? request->bodyFd_ : request->tempFd_;
        size_t written = 0;
        while (written < take) {
            // write may take less than it is given, so the loop goes on from where it stopped, and
            // an interrupted call is repeated. A result of 0 counts as failure, or the loop might
            // never end.
            const ssize_t n = ::write(fd, data + written, take - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                request->abortCode_ = InternetErrorLocalFile;
                return 0;
            }
            written += static_cast<size_t>(n);
        }
    } else {
        if (request->body_.empty()) {
            // The announced size saves the copies of a growing buffer.
            curl_off_t announced = -1;
            Curl()->easy_getinfo(request->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            // Capped by the limit, so a huge announced size cannot claim that much memory: 5000
            // announced with a limit of 1000 reserves 1002. The extra two are for the zeros
            // InternetResponse appends.
            if (announced > 0)
                request->body_.reserve(static_cast<size_t>(std::min<uint64_t>(announced, limit)) + 2);
        }
        request->body_.insert(request->body_.end(), data, data + take);
    }
    // Counted only once the block is stored, so received_ matches what the file or the buffer
    // holds.
    request->received_ += take;
    request->lastData_ = std::chrono::steady_clock::now();
    NetDebugFormat("Status: Response Received (%zu Bytes)\n", bytes);
    if (request->listener_) {
        request->listener_->OnStatus(InternetStatusResponseReceived);
        request->listener_->OnResponseReceived(static_cast<uint32_t>(take));
    }
    // Fewer bytes than given end the transfer.
    return request->kept_ ? 0 : bytes;
}

size_t InternetRequest::OnHeader(char*, size_t size, size_t count, void* self)
{
    auto* request = static_cast<InternetRequest*>(self);
    request->answered_ = true;
    // Headers count as activity too and push back the deadline for reading the body.
    request->lastData_ = std::chrono::steady_clock::now();
    // curl takes any other count as an error and ends the transfer.
    return size * count;
}

int InternetRequest::OnDebug(CURL*, int type, char* text, size_t size, void* self)
{
    // curl says of a body longer than its Content-Length only in its informational
    // text (the transfer itself succeeds with the announced part).
    static constexpr char Excess[] = "Excess found";
    // The text is not zero-terminated, so its size is checked before the 12 characters are
    // compared; the array's own final zero is left out.
    if (type == CURLINFO_TEXT && size >= sizeof Excess - 1 && std::memcmp(text, Excess, sizeof Excess - 1) == 0)
        static_cast<InternetRequest*>(self)->excess_ = true;
    return 0;
}

int InternetRequest::OnPrerequest(void* self, char*, char*, int, int)
{
    // curl calls this once connected, just before a request goes out, and again for a followed
    // redirect. started_ lets Drive end the FTP answer phase and tells FinalError that a server
    // was reached.
    auto* request = static_cast<InternetRequest*>(self);
    request->started_ = true;
    NetDebugPrint("Status: Sending request\n");
    if (request->listener_) {
        request->listener_->OnStatus(InternetStatusSendingRequest);
        request->listener_->OnSendingRequest();
    }
    // Any other value would make curl abort the request before it is sent.
    return CURL_PREREQFUNC_OK;
}
