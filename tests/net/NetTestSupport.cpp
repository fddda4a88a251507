/*
 * Runs the peers the internet tests talk to and keeps what the tests later check. The HTTP server
 * accepts on one thread and handles each connection on another, which records the request, looks
 * up its reply and sends it; one mutex guards the replies, the records and the list of threads,
 * and an atomic flag ends the waits at shutdown. Python servers and openssl run as child processes
 * through one spawn helper, and a python server reports its port through a pipe. The menu and
 * download probes store events for the test to read, and the remaining helpers deal with limits
 * and files.
 */
#include "NetTestSupport.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children
// inherit the environment.
extern char** environ;

namespace zarn::test {

namespace {

// Clients go by the number, so any other status gets a filler word that keeps the status line
// complete.
const char* ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// send may take only part of the data. If it takes 8192 of 20000 bytes, the next round starts at
// offset 8192 with 11808 left. MSG_NOSIGNAL turns a connection closed by the client into an error
// return; without it SIGPIPE would end the test program.
bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits for a socket to become readable, looking at `stopping` ten times a second.
bool waitReadable(int fd, const std::atomic<bool>& stopping)
{
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        // A hangup or socket error also counts as readable here; the recv or accept that follows
        // then reports it.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- HTTP server

TestHttpServer::TestHttpServer()
{
    // Close-on-exec keeps the socket out of the child processes, which would otherwise hold the
    // port open after the server is gone.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname reads the chosen number back below.
    address.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        ADD_FAILURE() << "the test HTTP server cannot listen: " << std::strerror(errno);
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses `listenFd_`. When listening failed, no thread runs and the
    // port stays 0, which the destructor allows for.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    stopping_ = true;
    changed_.notify_all();
    if (acceptThread_.joinable())
        acceptThread_.join();
    // The accept thread has ended by now, so no connection can be added after the swap. The
    // threads are joined without the lock because a handler still at work may need it to finish.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(lock_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections)
        t.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

std::string TestHttpServer::Root() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestHttpServer::Serve(const std::string& target, HttpReply reply)
{
    std::lock_guard<std::mutex> guard(lock_);
    replies_[target] = std::move(reply);
}

std::vector<std::string> TestHttpServer::Targets()
{
    std::lock_guard<std::mutex> guard(lock_);
    return targets_;
}

std::vector<std::string> TestHttpServer::Heads()
{
    std::lock_guard<std::mutex> guard(lock_);
    return heads_;
}

bool TestHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Handle wakes this after recording a request and before answering it, so a count that is
    // reached does not mean the replies have been sent.
    return WaitOn(changed_, guard, [&] { return targets_.size() >= count; }, timeout);
}

HttpReply TestHttpServer::Find(const std::string& target)
{
    // An exact match including the query comes first. Otherwise "/a?id=7" is looked up as "/a";
    // without a '?' the second search simply repeats the first. The reply is returned as a copy,
    // so it can be sent without holding the lock.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = replies_.find(target);
    if (it == replies_.end())
        it = replies_.find(target.substr(0, target.find('?')));
    if (it != replies_.end())
        return it->second;
    return HttpReply{404, {}, "not here"};
}

void TestHttpServer::AcceptLoop()
{
    while (waitReadable(listenFd_, stopping_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(lock_);
        // The thread owns the descriptor and closes it however Handle returns. Finished threads
        // stay in the list until the destructor joins them.
        connections_.emplace_back([this, fd] {
            Handle(fd);
            ::close(fd);
        });
    }
}

void TestHttpServer::Handle(int fd)
{
    std::string head;
    char buffer[4096];
    // The whole head is searched after each read because the blank line may be split between two
    // reads. The size limit ends the loop for a client that never sends it.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!waitReadable(fd, stopping_))
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<size_t>(n));
    }
    // From "GET /a?b=1 HTTP/1.1" this takes "GET" and "/a?b=1"; the version is not looked at.
    std::istringstream line(head.substr(0, head.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    {
        // Recorded before the reply is chosen, so a stalled request is visible to the test too.
        // The block ends before Find, which locks the same mutex and would deadlock otherwise.
        std::lock_guard<std::mutex> guard(lock_);
        targets_.push_back(target);
        heads_.push_back(head);
    }
    changed_.notify_all();

    const HttpReply reply = Find(target);
    if (reply.mode == HttpReply::Mode::Stall) {
        // The wait gives up the lock, so other connections go on while this one stalls.
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return Stopping(); });
        return;
    }
    if (reply.mode == HttpReply::Mode::Raw) {
        sendAll(fd, reply.body);
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
    for (const std::string& header : reply.headers)
        answer += header + "\r\n";
    // The length covers all repetitions: 1000 bytes sent 3 times give 3000. Without the header,
    // the client learns the end of the body from the closed connection.
    if (reply.withLength)
        answer += "Content-Length: " + std::to_string(reply.body.size() * reply.repeat) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    if (reply.mode == HttpReply::Mode::Normal) {
        if (reply.repeat == 1) {
            sendAll(fd, answer + reply.body);
            return;
        }
        if (!sendAll(fd, answer))
            return;
        // Looking at the flag between copies lets the destructor finish without waiting for a
        // large answer to go out in full.
        for (size_t i = 0; i < reply.repeat && !Stopping(); ++i)
            if (!sendAll(fd, reply.body))
                return;
        return;
    }
    if (!sendAll(fd, answer))
        return;
    for (char c : reply.body) {
        std::unique_lock<std::mutex> guard(lock_);
        // Used as a sleep that shutdown can interrupt: it returns true only when the server is
        // stopping. A body of 10 bytes at 100 ms each takes about a second.
        if (changed_.wait_for(guard, std::chrono::milliseconds(reply.dripMs), [this] { return Stopping(); }))
            return;
        // Released before sending, so a slow client cannot hold up the other connections.
        guard.unlock();
        if (!sendAll(fd, std::string(1, c)))
            return;
    }
}

// ---------------------------------------------------------------- python servers

const char* const FtpServerScript = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
handler = FTPHandler
handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

// The port is printed once the socket is bound and wrapped. It has to be flushed, because python
// buffers output to a pipe and serve_forever does not return to write it out.
const char* const TlsServerScript = R"(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

namespace {

// Debian's interpreter carries python3-pyftpdlib; a python3 earlier on the PATH may not.
std::string python()
{
    // The bare name is looked up on the PATH by posix_spawnp.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a program with its arguments (no shell), its output (and with `quiet` its
// error output) going to `out` when given; the child's id, or -1. With `ownGroup` the
// child leads a process group of its own, which ends with the test program.
pid_t spawn(const std::vector<std::string>& arguments, int out, bool quiet = false, bool ownGroup = false)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        // Group 0 means that the child's own id becomes its group id; the value takes effect only
        // with the flag set in the next line.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made in the child does not carry close-on-exec, so output stays open there
    // although the original descriptor is closed.
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (out >= 0 && quiet)
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which outlive the call. The list must end
    // with a null pointer.
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return -1;
    if (ownGroup)
        EndProcessGroupWithTestProgram(pid);
    return pid;
}

}  // namespace

PythonServer::PythonServer(const char* script, const std::vector<std::string>& arguments)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // With -c the script sees the arguments that follow as sys.argv[1] and onwards.
    std::vector<std::string> command = {python(), "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The parent closes its write end right after this. Only then does read report the end of the
    // pipe when the child dies early, instead of waiting until the time is up.
    pid_ = spawn(command, out[1], false, true);
    ::close(out[1]);
    std::string line;
    zarn::test::ProgressWatch watch(std::chrono::seconds(300));
    while (pid_ > 0 && !watch.Expired() && line.find('\n') == std::string::npos) {
        // The short poll brings the loop back to the time check even when the child prints
        // nothing.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c = 0;
            if (::read(out[0], &c, 1) != 1)
                break;
            line += c;
        }
    }
    ::close(out[0]);
    // "41873\n" gives 41873. An empty line or an error text gives 0, so the port stays 0 and
    // Running() is false.
    const int port = std::atoi(line.c_str());
    if (port > 0 && port < 65536)
        port_ = static_cast<uint16_t>(port);
}

PythonServer::~PythonServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting collects the exit status, so no zombie process is left behind.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ForgetProcessGroup(pid_);
    }
}

bool MakeSelfSignedCertificate(const std::filesystem::path& folder, std::filesystem::path& certificate,
                               std::filesystem::path& key)
{
    certificate = folder / "cert.pem";
    key = folder / "key.pem";
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The address appears as a subject alternative name as well as the common name, and -nodes
    // leaves the key unencrypted so that the server can load it without a passphrase.
    const pid_t pid = spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(),
                             "-out", certificate.string()},
                            devNull, true);
    if (devNull >= 0)
        ::close(devNull);
    int status = 0;
    // The test of `pid` must come first: waitpid with -1 would wait for any child, such as a
    // running python server. Only a normal exit with status 0 counts as success.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------- menu probes

bool RecordingButton::HandleEvent(const ZARNMenu::GUIEventPtr& event)
{
    // Recorded before the base class acts, and its result is passed on unchanged, so the button
    // still behaves like an ordinary one.
    events.push_back({event->GetCode(), event->GetValue()});
    return GUIElementButton::HandleEvent(event);
}

bool RecordingGroup::HandleEvent(const ZARNMenu::GUIEventPtr& event)
{
    // The same order as in the button: record first, then let the group handle the event.
    events.push_back({event->GetCode(), event->GetValue()});
    return GUIElementGroup::HandleEvent(event);
}

std::vector<bool> BoolsOf(const std::vector<RecordedEvent>& events, int32_t code)
{
    std::vector<bool> values;
    for (const RecordedEvent& e : events)
        if (e.code == code)
            values.push_back(ZARNMenu::ValueBool(e.value));
    return values;
}

std::vector<std::string> TextsOf(const std::vector<RecordedEvent>& events, int32_t code)
{
    std::vector<std::string> values;
    for (const RecordedEvent& e : events)
        if (e.code == code)
            values.push_back(ZARNMenu::ValueString(e.value));
    return values;
}

// ---------------------------------------------------------------- download callback

void RecordingDownloadCallback::OnDownloadDone(InternetDownloadManager*, int32_t elementId, const std::string& url,
                                               const std::string& filePath)
{
    std::lock_guard<std::mutex> guard(lock_);
    outcomes_.push_back({true, elementId, url, filePath});
}

void RecordingDownloadCallback::OnDownloadError(InternetDownloadManager*, int32_t elementId, const std::string& url,
                                                const std::string& errorText)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The error text goes into the field that holds the file path on success; `done` tells which
    // of the two it is.
    outcomes_.push_back({false, elementId, url, errorText});
}

bool RecordingDownloadCallback::Wait(ZARNMenu::GUIManager* menu, DownloadOutcome& outcome,
                                     std::chrono::milliseconds timeout)
{
    zarn::test::ProgressWatch watch(timeout);
    for (;;) {
        // Run without holding `lock_`, so a callback called from here can take it to store its
        // outcome.
        if (menu)
            menu->ProcessEvents();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Looked at before the time, so an outcome that arrives in the last round still
            // counts. Each one is handed out once, oldest first.
            if (!outcomes_.empty()) {
                outcome = outcomes_.front();
                outcomes_.erase(outcomes_.begin());
                return true;
            }
        }
        if (watch.Expired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---------------------------------------------------------------- limits and files

ShortInternetLimits::ShortInternetLimits(std::chrono::milliseconds wait)
{
    // The base class has already saved the old limits when this body runs. Starting from the
    // current ones leaves fields such as the size cap as they are.
    InternetLimits limits = GetInternetLimits();
    limits.ftpStartWait = wait;
    limits.sendWait = wait;
    limits.readWait = wait;
    // The default wait of 1500 ms gives 7500 ms for the whole transfer.
    limits.ftpTransferWait = wait * 5;
    SetInternetLimits(limits);
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened adds nothing, so it looks the same as an empty one.
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the content is written out
    // before the function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. The names
    // are sorted afterwards because directory order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zarn::test
