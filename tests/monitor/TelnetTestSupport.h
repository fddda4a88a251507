// A plain TCP peer on 127.0.0.1 for the telnet tests: it sends bytes, collects what
// comes back and waits for a text or for the server to close.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "MonitorTestSupport.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "monitor/TelnetConsole.h"

namespace zarn::test {

// Generous: a hang, not a slow machine under a sanitizer, ends the wait.
inline constexpr auto PeerWait = std::chrono::seconds(300);

// The bytes of a literal, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

inline const std::string TelnetGreeting = Bytes("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFE\x00") +
                                          "ZARN64\n\rLogin (C|8|9): ";
inline const std::string ClearScreenText = "\x1b[2J\x1b[H";
inline const std::string TestPassword = "abcd12";

class TelnetPeer {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting.
    explicit TelnetPeer(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~TelnetPeer() { Close(); }
    TelnetPeer(const TelnetPeer&) = delete;
    TelnetPeer& operator=(const TelnetPeer&) = delete;

    bool IsConnected() const { return connected_; }
    // This end's port, as the server sees the peer.
    uint16_t LocalPort() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        return getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohs(local.sin_port) : 0;
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // Closed with a reset instead of the orderly end.
    void Reset()
    {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        Close();
    }
    // This end's sending side shut down (what `nc -N` does after its input): it reads on.
    void EndSending() { shutdown(fd_, SHUT_WR); }

    void Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    // Reads whatever arrives within `wait`; false once the server closed.
    bool Pump(std::chrono::milliseconds wait)
    {
        if (closed_)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // Waits until the bytes received (since the last Take) contain `text`. When they
    // contain `instead` first (what the server sends when it does something else),
    // the wait ends at once, false.
    bool WaitFor(const std::string& text, const std::string& instead = {})
    {
        zarn::test::ProgressWatch watch(PeerWait);
        while (received_.find(text) == std::string::npos) {
            if (!instead.empty() && received_.find(instead) != std::string::npos)
                return false;
            if (watch.Expired() || !Pump(std::chrono::milliseconds(50)))
                return received_.find(text) != std::string::npos;
        }
        return true;
    }
    // Waits until the server closes the connection.
    bool WaitClosed()
    {
        zarn::test::ProgressWatch watch(PeerWait);
        while (Pump(std::chrono::milliseconds(50)))
            if (watch.Expired())
                return false;
        return true;
    }
    // What came so far, emptied.
    std::string Take()
    {
        std::string all;
        all.swap(received_);
        return all;
    }
    const std::string& Received() const { return received_; }

    // Greeting, C64 login with the password; true when the screen was cleared.
    bool LogIn(const std::string& user = "C", const std::string& password = TestPassword)
    {
        if (!WaitFor(TelnetGreeting))
            return false;
        Send(user + "\n");
        if (!WaitFor("\n\rPassword: "))
            return false;
        Send(password + "\n");
        const bool cleared = WaitFor(ClearScreenText);
        Take();
        return cleared;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

inline size_t entriesIn(const char* folder)
{
    size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}
inline size_t openDescriptors() { return entriesIn("/proc/self/fd"); }
inline size_t runningThreads() { return entriesIn("/proc/self/task"); }

// Waits of a login in milliseconds, so that a wrong password costs little here; no
// idle connection is closed within a test.
inline TelnetLimits FastLimits()
{
    TelnetLimits limits;
    limits.loginDelay = std::chrono::milliseconds(10);
    limits.maxLoginDelay = std::chrono::milliseconds(40);
    limits.loginTimeout = PeerWait;
    return limits;
}

// A monitor machine with a telnet console on a free port of 127.0.0.1; its sessions
// may use the files of `dataFolder`. withScreen: the local console records its prints.
struct TelnetRig {
    explicit TelnetRig(const TelnetLimits& limits = FastLimits(), bool withScreen = false,
                       const std::string& password = TestPassword)
        : rig(withScreen), dataFolder(rig.folder / "data")
    {
        std::filesystem::create_directories(dataFolder);
        telnet = std::make_unique<TelnetConsole>("127.0.0.1", password, rig.c64.get(), &rig.clock, rig.drive8.get(),
                                                 rig.drive9.get(), 0, dataFolder.string(), limits);
    }
    ~TelnetRig() { telnet.reset(); }
    uint16_t Port() const { return telnet->GetPort(); }

    MonitorRig rig;
    std::filesystem::path dataFolder;
    std::unique_ptr<TelnetConsole> telnet;
};

// The application log written into a scratch file for one test.
class ScratchLog {
public:
    ScratchLog() : path_(scratchDir() / "ZARN.log") { SetLogFilePath(path_.string()); }
    ~ScratchLog() { SetLogFilePath("ZARN.log"); }
    std::string Text() const
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace zarn::test
