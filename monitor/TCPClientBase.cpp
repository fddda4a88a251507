#include "monitor/TCPClientBase.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "monitor/TCPServerBase.h"

using zarn::platform::TcpPeer;
using zarn::platform::TcpSocket;

TCPClientBase::TCPClientBase(TCPServerBase* server, TcpSocket socket, const TcpPeer& peer)
    : server_(server), socket_(std::move(socket)), peer_(peer), peerText_(peer.ToText())
{
}

TCPClientBase::~TCPClientBase()
{
    Close();
}

bool TCPClientBase::OnData(const uint8_t*, size_t)
{
    return true;
}

void TCPClientBase::SendGreeting()
{
    Send("ZARN64", 6);
}

void TCPClientBase::SendBye()
{
    Send("BYE BYE", 7);
}

size_t TCPClientBase::Send(const void* bytes, size_t count)
{
    if (!running_.load())
        return 0;
    std::lock_guard<std::mutex> lock(sendLock_);
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < count) {
        int error = 0;
        const long part = socket_.Send(data + sent, count - sent, error);
        if (part > 0) {
            sent += static_cast<size_t>(part);
            if (!running_.load())
                break;
            continue;
        }
        if (part == 0)
            break;
        const bool timedOut = error == EAGAIN || error == EWOULDBLOCK;
        if ((timedOut || error == EINTR) && running_.load() && !dropping_.load())
            continue;
        break;
    }
    return sent;
}

bool TCPClientBase::SendQueued(const std::string& bytes)
{
    if (!running_.load() || dropping_.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queue_.size() + bytes.size() > MaxQueuedBytes) {
            // A peer that does not read: its sender gives up and ends the connection.
            queue_.clear();
            dropping_.store(true);
        } else {
            queue_ += bytes;
        }
    }
    queueChanged_.notify_one();
    return !dropping_.load();
}

void TCPClientBase::StartReceiving()
{
    running_.store(true);
    senderThread_ = std::thread([this] { SenderLoop(); });
    receiveThread_ = std::thread([this] { ReceiveLoop(); });
}

void TCPClientBase::ReceiveLoop()
{
    SendGreeting();
    while (running_.load()) {
        if (!socket_.WaitReadable(ReceiveTimeoutMs())) {
            if (OnReceiveTimeout())
                continue;
            break;
        }
        // Marked before the bytes leave the socket: IsIdle never sees them nowhere.
        inHand_.store(true);
        int error = 0;
        const long received = socket_.Receive(buffer_.data(), buffer_.size(), error);
        if (received <= 0)
            break;
        const bool more = OnData(buffer_.data(), static_cast<size_t>(received));
        inHand_.store(false);
        if (!more)
            break;
    }
    SendBye();
    running_.store(false);
    stopSender();
    // The peer sees the end now, not only once the server has reaped this client.
    socket_.Shutdown();
    finished_.store(true);
    if (server_)
        server_->ClientFinished();
}

bool TCPClientBase::IsIdle() const
{
    // The socket first: bytes that the receive thread has taken by then were marked
    // in hand before it took them.
    return socket_.PendingBytes() == 0 && !inHand_.load();
}

bool TCPClientBase::WaitWhileRunning(std::chrono::milliseconds wait)
{
    // Close shuts the socket down, which ends the poll as a hang-up of the peer does.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (running_.load()) {
        // Rounded up: the wait is never cut short by a fraction of a millisecond.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        constexpr std::chrono::milliseconds::rep MaxPollMs = std::numeric_limits<int>::max();
        const zarn::platform::PeerEvent event =
            socket_.WaitForPeer(static_cast<int>(std::min(left.count(), MaxPollMs)), !sendingEnded_);
        if (event == zarn::platform::PeerEvent::HungUp)
            return false;
        if (event == zarn::platform::PeerEvent::SendingEnded) {
            // Gone, or still reading what it asked for: a peer that closed resets the
            // connection when the probe reaches it, which ends the wait above.
            sendingEnded_ = true;
            if (server_)
                Send(server_->HangUpProbe());
        }
    }
    return false;
}

void TCPClientBase::SenderLoop()
{
    std::string sending;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queueLock_);
            queueChanged_.wait(lock, [&] { return senderStop_ || dropping_.load() || !queue_.empty(); });
            if (senderStop_)
                return;
            if (dropping_.load()) {
                lock.unlock();
                OnSendQueueOverflow();
                socket_.Shutdown();  // the receive loop ends and the client finishes
                return;
            }
            sending.swap(queue_);
        }
        Send(sending.data(), sending.size());
        sending.clear();
    }
}

void TCPClientBase::stopSender()
{
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        senderStop_ = true;
    }
    queueChanged_.notify_one();
}

bool TCPClientBase::onOwnThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return receiveThread_.get_id() == self || senderThread_.get_id() == self;
}

void TCPClientBase::Close()
{
    if (closed_ || onOwnThread())
        return;
    closed_ = true;
    running_.store(false);
    stopSender();
    socket_.Shutdown();  // wakes the receive thread and a send in progress
    if (receiveThread_.joinable())
        receiveThread_.join();
    if (senderThread_.joinable())
        senderThread_.join();
    socket_.Close();
}
