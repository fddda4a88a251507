/*
 * Carries TCP traffic over IPv4 with plain POSIX calls. Listen sets up a socket, Accept polls it
 * together with a wake eventfd and any watched connections, and an accepted descriptor is moved
 * into the caller's TcpSocket, which then sends and receives. System errors come back as errno
 * values. Accept and WaitForPeer share two small helpers, one that picks the poll flags for a peer
 * and one that reads the answer, so both judge a peer alike. A descriptor of -1 means closed, and
 * moving or closing a socket sets it so that no number is closed twice.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace zarn::platform {

namespace {

short peerEvents(bool sendingEnd)
{
    // POLLHUP and POLLERR are always reported: a reset, or both directions closed.
    // POLLRDHUP is the peer's FIN, which POLLIN alone would not tell from data.
    return sendingEnd ? POLLRDHUP : 0;
}

PeerEvent peerEvent(short revents)
{
    // Must be tested before POLLRDHUP: a connection closed both ways reports both flags and has to
    // count as HungUp.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return PeerEvent::HungUp;
    if ((revents & POLLRDHUP) != 0)
        return PeerEvent::SendingEnded;
    return PeerEvent::None;
}

bool parseAddress(const std::string& text, in_addr& address)
{
    if (text.empty()) {
        // inet_pton takes only the dotted form and would refuse an empty text, so the wildcard is
        // set by hand.
        address.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::string TcpPeer::ToText() const
{
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port);
}

std::string SocketErrorText(int error)
{
    return std::strerror(error);
}

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::Signal()
{
    // An eventfd adds up what is written, and one read takes the whole sum: three signals before a
    // Clear are undone by that one Clear.
    const uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof(one)) < 0) {
        // The counter is full: it is set already, which is all a wake needs.
    }
}

void WakeEvent::Clear()
{
    uint64_t count = 0;
    if (fd_ >= 0 && read(fd_, &count, sizeof(count)) < 0) {
        // Not set: nothing to clear.
    }
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and lose it.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int TcpSocket::Listen(const std::string& address, uint16_t port, int backlog, const char** step)
{
    Close();
    in_addr bindAddress{};
    if (!parseAddress(address, bindAddress))
        return -1;
    const auto fail = [&](const char* name) {
        // Taken before Close, which may overwrite errno.
        const int error = errno;
        if (step)
            *step = name;
        Close();
        return error;
    };
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail("socket");
    const int on = 1;
    // Has to come before bind, the step that checks whether the port can be taken.
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        return fail("setsockopt");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = bindAddress;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        return fail("bind");
    if (listen(fd_, backlog) != 0)
        return fail("listen");
    return 0;
}

uint16_t TcpSocket::LocalPort() const
{
    // For a socket that listens on port 0 this finds the port the kernel chose.
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

TcpSocket::AcceptResult TcpSocket::Accept(const WakeEvent& wake, TcpSocket& connection, TcpPeer& peer, int& error,
                                          std::span<PeerWatch> watched, int timeoutMs)
{
    std::vector<pollfd> waits;
    waits.reserve(2 + watched.size());
    for (;;) {
        // The slots are fixed: 0 is the listener, 1 the wake event, 2 + i is watched[i], whose
        // socket must not be null. A retry starts again with the full timeoutMs.
        waits.assign({{fd_, POLLIN, 0}, {wake.Descriptor(), POLLIN, 0}});
        for (const PeerWatch& watch : watched)
            waits.push_back({watch.socket->fd_, peerEvents(watch.sendingEnd), 0});
        const int ready = poll(waits.data(), waits.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return AcceptResult::Failed;
        }
        if (ready == 0)
            return AcceptResult::TimedOut;
        // A wake goes before peers and new connections. It is not cleared here, so the next Accept
        // returns Woken as well until Clear is called.
        if (waits[1].revents != 0)
            return AcceptResult::Woken;
        bool peerChanged = false;
        for (size_t i = 0; i < watched.size(); ++i) {
            // All watched entries are rewritten, so several changes are reported at once. A new
            // connection stays queued for the next Accept. poll reports a lasting state again, so
            // a peer whose end was seen would end the next wait too if watched unchanged.
            watched[i].event = peerEvent(waits[2 + i].revents);
            peerChanged = peerChanged || watched[i].event != PeerEvent::None;
        }
        if (peerChanged)
            return AcceptResult::PeerChanged;
        if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0) {
            error = EBADF;
            return AcceptResult::Failed;
        }
        if (waits[0].revents == 0)
            continue;
        sockaddr_in remote{};
        socklen_t length = sizeof(remote);
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that was reset before it was taken, or a signal: wait again.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO)
                continue;
            error = errno;
            return AcceptResult::Failed;
        }
        // The move closes whatever `connection` held before. It and `peer` are written only on
        // success.
        connection = TcpSocket(fd);
        peer.address = ntohl(remote.sin_addr.s_addr);
        peer.port = ntohs(remote.sin_port);
        return AcceptResult::Connection;
    }
}

int TcpSocket::SetSendTimeout(std::chrono::milliseconds timeout)
{
    timeval value{};
    // 1500 ms becomes 1 s and 500000 us. A zero value means no timeout for SO_SNDTIMEO.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) == 0 ? 0 : errno;
}

int TcpSocket::SetKeepAlive(bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) == 0 ? 0 : errno;
}

int TcpSocket::SetSendBuffer(int bytes)
{
    return setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0 ? 0 : errno;
}

long TcpSocket::Send(const void* bytes, size_t count, int& error)
{
    // One call may take fewer bytes than `count`, and EINTR is not retried, so the caller has to
    // handle both.
    const ssize_t sent = send(fd_, bytes, count, MSG_NOSIGNAL);
    error = sent < 0 ? errno : 0;
    return static_cast<long>(sent);
}

long TcpSocket::SendNow(const void* bytes, size_t count, int& error)
{
    // MSG_DONTWAIT holds for this call alone: a full buffer gives -1 with EAGAIN, while the socket
    // itself stays blocking.
    const ssize_t sent = send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    error = sent < 0 ? errno : 0;
    return static_cast<long>(sent);
}

long TcpSocket::Receive(void* bytes, size_t count, int& error, int timeoutMs)
{
    if (timeoutMs >= 0) {
        pollfd wait{fd_, POLLIN, 0};
        int ready;
        do {
            ready = poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            // Set by hand, because poll reports a timeout by returning 0 and sets no errno.
            error = ETIMEDOUT;
            return -1;
        }
    }
    ssize_t received;
    do {
        received = recv(fd_, bytes, count, 0);
    } while (received < 0 && errno == EINTR);
    error = received < 0 ? errno : 0;
    return static_cast<long>(received);
}

bool TcpSocket::WaitReadable(int timeoutMs)
{
    pollfd wait{fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A failed poll counts as readable, so that the following Receive reports the error.
    return ready != 0;
}

size_t TcpSocket::PendingBytes() const
{
    int count = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<size_t>(count);
}

PeerEvent TcpSocket::WaitForPeer(int timeoutMs, bool sendingEnd)
{
    // POLLIN is left out on purpose: unread data would end the wait at once.
    pollfd wait{fd_, peerEvents(sendingEnd), 0};
    int ready;
    do {
        ready = poll(&wait, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 ? peerEvent(wait.revents) : PeerEvent::None;
}

void TcpSocket::Shutdown()
{
    // The descriptor stays open, so its number cannot be reused while a woken thread still leaves
    // its call.
    if (fd_ >= 0)
        shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace zarn::platform
