// TcpSocket: the POSIX socket calls of the monitor's TCP server and its connections
// (IPv4 stream sockets). A TcpSocket owns one descriptor and closes it when it goes.
//
// Threads: Shutdown may be called from any thread while another thread waits in
// Receive, Send or Accept on the same socket; it wakes that thread. Close only once
// no other thread uses the socket any more (after joining them), so that a waiting
// call never meets a descriptor number that was closed and reused meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::platform {

// An IPv4 address and port in host byte order.
struct TcpPeer {
    uint32_t address = 0;
    uint16_t port = 0;
    std::string ToText() const;  // "127.0.0.1:40000"
};

// A flag another thread can wait for together with a socket (an eventfd).
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    void Clear();
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    ~TcpSocket() { Close(); }
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // A listening socket on the dotted IPv4 address (empty: every local address)
    // and port (0: any free port), with SO_REUSEADDR so that a server can listen
    // again at once on the port it just left. 0 on success; -1 when the address is
    // not a dotted IPv4 address (no socket is made); otherwise the errno of the step
    // that failed, whose name `step` gets ("socket", "bind", "listen"), with the
    // socket closed again.
    int Listen(const std::string& address, uint16_t port, int backlog, const char** step = nullptr);
    // The port the socket is bound to (0 when it is not).
    uint16_t LocalPort() const;

    // Waits for a connection on a listening socket or for `wake`. Connection: the
    // new socket and its peer; Woken: `wake` was signalled (and is still set);
    // Failed: `error` holds errno.
    enum class AcceptResult { Connection, Woken, Failed };
    AcceptResult Accept(const WakeEvent& wake, TcpSocket& connection, TcpPeer& peer, int& error);

    // Socket options of a connection; 0 or errno.
    int SetSendTimeout(std::chrono::milliseconds timeout);
    int SetKeepAlive(bool on);
    // A fixed send buffer (the kernel's own growth switched off).
    int SetSendBuffer(int bytes);

    // Bytes moved (> 0), 0 when the peer closed (Receive) or nothing went out
    // (Send), -1 with errno in `error` (EAGAIN after a send timeout). Send never
    // raises SIGPIPE.
    long Send(const void* bytes, size_t count, int& error);
    // Send without waiting at all (a refusal to a peer that may not read).
    long SendNow(const void* bytes, size_t count, int& error);
    // timeoutMs >= 0: waits at most that long for data, else -1 with ETIMEDOUT.
    long Receive(void* bytes, size_t count, int& error, int timeoutMs = -1);
    // Waits at most timeoutMs for the peer to stop sending (it closed or shut down
    // its side, or the connection broke) or for this socket's own Shutdown: true
    // then, false when the time ran out. Data that arrives meanwhile stays unread and
    // does not end the wait.
    bool WaitForHangUp(int timeoutMs);

    // Both directions: wakes a thread waiting in Receive, Send or Accept.
    void Shutdown();
    void Close();

private:
    int fd_ = -1;
};

// The text of an errno value.
std::string SocketErrorText(int error);

}  // namespace zarn::platform
