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
#include <span>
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

class TcpSocket;

// What a wait saw of a peer. A peer that ends its sending side (its FIN: it closed,
// or shut down only its sending side and still reads, as `nc -N` does) cannot be told
// from one that is gone until something is sent to it: a peer that closed answers
// that with a reset, and only a reset or a connection closed both ways is HungUp.
enum class PeerEvent { None, SendingEnded, HungUp };

// A connection watched while another wait runs (Accept).
struct PeerWatch {
    const TcpSocket* socket = nullptr;
    // Also wake when the peer ends its sending side (once seen, it stays so).
    bool sendingEnd = true;
    PeerEvent event = PeerEvent::None;  // what the wait saw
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

    // Waits for a connection on a listening socket, for `wake`, for an event of a
    // watched peer or at most timeoutMs (-1: without end). Connection: the new socket
    // and its peer; Woken: `wake` was signalled (and is still set); PeerChanged: the
    // `event` of one or more watched peers says what they did; Failed: `error` holds
    // errno.
    enum class AcceptResult { Connection, Woken, PeerChanged, TimedOut, Failed };
    AcceptResult Accept(const WakeEvent& wake, TcpSocket& connection, TcpPeer& peer, int& error,
                        std::span<PeerWatch> watched = {}, int timeoutMs = -1);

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
    // Waits at most timeoutMs (-1: without end) until Receive would not wait (data,
    // the peer's end, an error); false when the time ran out.
    bool WaitReadable(int timeoutMs);
    // Bytes that arrived and are not read yet.
    size_t PendingBytes() const;
    // Waits at most timeoutMs for the peer to hang up (reset, or closed both ways;
    // this socket's own Shutdown counts as well) or, with `sendingEnd`, to end its
    // sending side. None when the time ran out. Data that arrives meanwhile stays
    // unread and does not end the wait.
    PeerEvent WaitForPeer(int timeoutMs, bool sendingEnd);

    // Both directions: wakes a thread waiting in Receive, Send or Accept.
    void Shutdown();
    void Close();

private:
    int fd_ = -1;
};

// The text of an errno value.
std::string SocketErrorText(int error);

}  // namespace zarn::platform
