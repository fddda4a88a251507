// Peers and probes for the internet tests: an HTTP server on 127.0.0.1 that
// serves what a test gives it (and can stall or drip), an FTP server run by
// python3-pyftpdlib, menu elements that record the requests they receive, and a
// download callback that a test can wait for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIManager.h"
#include "net/IInternetDownloadManagerCallback.h"
#include "net/InternetRequest.h"

namespace zarn::test {

struct HttpReply {
    enum class Mode {
        Normal,
        Stall,     // read the request, then answer nothing until the server stops
        SlowBody,  // headers at once, then one byte of the body every `dripMs`
        Raw,       // the body is the whole answer, sent as it is (no status line or headers)
    };
    int status = 200;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    Mode mode = Mode::Normal;
    int dripMs = 100;
    // Normal mode: the body is sent this many times over (a large answer that costs
    // the server little memory), with or without a Content-Length header.
    size_t repeat = 1;
    bool withLength = true;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string Root() const;

    // Answers requests for `target`: the request path with its query, else the
    // path alone. Anything else gets a 404.
    void Serve(const std::string& target, HttpReply reply);
    void Serve(const std::string& target, const std::string& body) { Serve(target, HttpReply{200, {}, body}); }

    // Request targets in arrival order, and the head (request line and headers) of each.
    std::vector<std::string> Targets();
    std::vector<std::string> Heads();
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout);

private:
    void AcceptLoop();
    void Handle(int fd);
    HttpReply Find(const std::string& target);
    bool Stopping() const { return stopping_.load(); }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, HttpReply> replies_;
    std::vector<std::string> targets_;
    std::vector<std::string> heads_;
    std::vector<std::thread> connections_;
};

// A server written in python, started with the script and its arguments; the
// script prints the port it listens on (127.0.0.1) as its first line.
class PythonServer {
public:
    PythonServer(const char* script, const std::vector<std::string>& arguments);
    ~PythonServer();
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    bool Running() const { return port_ != 0; }
    uint16_t Port() const { return port_; }

private:
    int pid_ = -1;
    uint16_t port_ = 0;
};

// python3-pyftpdlib: an anonymous, read-only FTP server; argument: the folder.
extern const char* const FtpServerScript;
// An HTTPS server answering "ok"; arguments: certificate file, key file.
extern const char* const TlsServerScript;

// A self-signed certificate and its key for 127.0.0.1, made with openssl in
// `folder`; false when openssl failed.
bool MakeSelfSignedCertificate(const std::filesystem::path& folder, std::filesystem::path& certificate,
                               std::filesystem::path& key);

// One request or notification that reached a recording element.
struct RecordedEvent {
    int32_t code;
    ZARNMenu::GUIValuePtr value;
};

// Elements that keep every request they handle, in order.
class RecordingButton : public ZARNMenu::GUIElementButton {
public:
    using GUIElementButton::GUIElementButton;
    bool HandleEvent(const ZARNMenu::GUIEventPtr& event) override;
    std::vector<RecordedEvent> events;
};

class RecordingGroup : public ZARNMenu::GUIElementGroup {
public:
    using GUIElementGroup::GUIElementGroup;
    bool HandleEvent(const ZARNMenu::GUIEventPtr& event) override;
    std::vector<RecordedEvent> events;
};

// The values of the requests with `code`, as bools, texts or ints.
std::vector<bool> BoolsOf(const std::vector<RecordedEvent>& events, int32_t code);
std::vector<std::string> TextsOf(const std::vector<RecordedEvent>& events, int32_t code);

// How a download ended.
struct DownloadOutcome {
    bool done = false;  // OnDownloadDone (else OnDownloadError)
    int32_t elementId = 0;
    std::string url;
    std::string text;  // the file path, or the error text
};

class RecordingDownloadCallback : public IInternetDownloadManagerCallback {
public:
    void OnDownloadDone(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                        const std::string& filePath) override;
    void OnDownloadError(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                         const std::string& errorText) override;

    // Waits for the next outcome while draining the menu's queue (this thread is
    // the menu thread). False when none came in time.
    bool Wait(ZARNMenu::GUIManager* menu, DownloadOutcome& outcome,
              std::chrono::milliseconds timeout = std::chrono::seconds(300));

private:
    std::mutex lock_;
    std::vector<DownloadOutcome> outcomes_;
};

// Drains the menu's queue until `done` holds or the time is up; returns `done()`.
template <typename Predicate>
bool DrainUntil(ZARNMenu::GUIManager& menu, Predicate done,
                std::chrono::milliseconds timeout = std::chrono::seconds(300))
{
    zarn::test::ProgressWatch watch(timeout);
    for (;;) {
        menu.ProcessEvents();
        if (done())
            return true;
        if (watch.Expired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The limits as they were come back at the end of the object's scope: a fixture
// holds one, so that a test that changes them leaves the next one the defaults.
class RestoredInternetLimits {
public:
    RestoredInternetLimits() : saved_(GetInternetLimits()) {}
    ~RestoredInternetLimits() { SetInternetLimits(saved_); }
    RestoredInternetLimits(const RestoredInternetLimits&) = delete;
    RestoredInternetLimits& operator=(const RestoredInternetLimits&) = delete;

private:
    InternetLimits saved_;
};

// Short waits while a request that must time out runs (a server that never answers):
// only there, since any other request may take longer on a loaded machine. The old
// limits come back after it.
class ShortInternetLimits : public RestoredInternetLimits {
public:
    explicit ShortInternetLimits(std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
};

// The whole content of a file, or empty.
std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);
// The names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

}  // namespace zarn::test
