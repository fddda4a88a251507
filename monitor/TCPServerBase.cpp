#include "monitor/TCPServerBase.h"

#include <cstring>
#include <vector>

#include "monitor/TCPClientBase.h"

using zarn::platform::TcpPeer;
using zarn::platform::TcpSocket;

namespace {

// A peer that does not read must not hold up the accept thread.
constexpr auto ClientSendTimeout = std::chrono::milliseconds(5);
// What the kernel holds for a peer that stopped reading. Left to itself it grows the
// buffer to megabytes, and the client's own queue limit would hardly ever be reached.
constexpr int ClientSendBuffer = 64 * 1024;
// While peers wait and no client may make room, how often the clients are asked again
// (one that is checking a password returns to the prompts without a word to the
// accept thread).
constexpr int ClaimRetryMs = 200;

// Told without waiting for it: a peer in line or refused gets no thread of its own.
void tell(TcpSocket& socket, const char* text)
{
    int ignored = 0;
    socket.SendNow(text, std::strlen(text), ignored);
}

}  // namespace

TCPServerBase::TCPServerBase() = default;

TCPServerBase::~TCPServerBase()
{
    Stop();
}

int TCPServerBase::Start(const std::string& bindAddress, uint16_t port)
{
    if (running_.load())
        return -1;
    startError_.clear();
    const char* step = "";
    const int result = listener_.Listen(bindAddress, port, Backlog, &step);
    if (result != 0) {
        startError_ = result < 0 ? "not a dotted IPv4 address: " + bindAddress
                                 : std::string(step) + ": " + zarn::platform::SocketErrorText(result);
        return result;
    }
    port_ = listener_.LocalPort();
    running_.store(true);
    wake_.Clear();
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return 0;
}

void TCPServerBase::Stop()
{
    running_.store(false);
    wake_.Signal();
    if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id())
        acceptThread_.join();
    listener_.Close();
    waiting_.clear();
    setWaitingCount();

    // Out of the list under the mutex, closed after it: a client thread that ends
    // meanwhile takes the same mutex to report.
    std::vector<Place> leaving;
    {
        std::lock_guard<std::mutex> lock(clientsLock_);
        leaving.swap(clients_);
    }
    for (auto& place : leaving)
        place.client->Close();
    leaving.clear();
}

size_t TCPServerBase::GetClientCount() const
{
    std::lock_guard<std::mutex> lock(clientsLock_);
    return clients_.size();
}

void TCPServerBase::ClientFinished()
{
    wake_.Signal();
}

std::unique_ptr<TCPClientBase> TCPServerBase::CreateClient(TcpSocket socket, const TcpPeer& peer)
{
    return std::make_unique<TCPClientBase>(this, std::move(socket), peer);
}

void TCPServerBase::AcceptLoop()
{
    std::vector<zarn::platform::PeerWatch> watched;
    while (running_.load()) {
        watched.clear();
        for (const Waiting& waiting : waiting_)
            watched.push_back({&waiting.socket, !waiting.sendingEnded});
        // Those who wait while no place is free: the clients are asked again now and then.
        const int timeoutMs = waiting_.empty() ? -1 : ClaimRetryMs;
        TcpSocket connection;
        TcpPeer peer;
        int error = 0;
        switch (listener_.Accept(wake_, connection, peer, error, watched, timeoutMs)) {
        case TcpSocket::AcceptResult::Failed:
            running_.store(false);
            return;
        case TcpSocket::AcceptResult::Woken:
            wake_.Clear();
            break;
        case TcpSocket::AcceptResult::PeerChanged:
            watchWaiting(watched);
            break;
        case TcpSocket::AcceptResult::TimedOut:
            break;
        case TcpSocket::AcceptResult::Connection:
            reapFinished();
            if (running_.load())
                arrive(std::move(connection), peer);
            break;
        }
        reapFinished();
        if (running_.load())
            admitWaiting();
    }
}

void TCPServerBase::arrive(TcpSocket socket, const TcpPeer& peer)
{
    ++arrivals_;
    if (waiting_.empty() && (GetClientCount() < MaxClients || replaceOldest(arrivals_))) {
        addClient(std::move(socket), peer);
        return;
    }
    if (waiting_.size() >= MaxWaiting) {
        tell(socket, BusyText);
        socket.Shutdown();
        return;
    }
    // Counted before it is told, so that whoever hears it waits sees it counted.
    waiting_.push_back({std::move(socket), peer, arrivals_});
    setWaitingCount();
    tell(waiting_.back().socket, WaitingText);
}

void TCPServerBase::watchWaiting(std::span<const zarn::platform::PeerWatch> watched)
{
    // `watched` is in the order of the line, which has not changed since the wait.
    for (size_t i = watched.size(); i-- > 0;) {
        Waiting& waiting = waiting_[i];
        if (watched[i].event == zarn::platform::PeerEvent::HungUp) {
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (watched[i].event == zarn::platform::PeerEvent::SendingEnded) {
            // It may have sent all it had to say and still read, as a peer that
            // half-closes does: it keeps its turn unless the probe finds it gone.
            waiting.sendingEnded = true;
            const std::string probe = HangUpProbe();
            int ignored = 0;
            waiting.socket.SendNow(probe.data(), probe.size(), ignored);
        }
    }
    setWaitingCount();
}

void TCPServerBase::admitWaiting()
{
    while (!waiting_.empty() && (GetClientCount() < MaxClients || replaceOldest(waiting_.front().arrival))) {
        // Out of the line's count before its client greets it.
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        setWaitingCount();
        addClient(std::move(next.socket), next.peer);
    }
    setWaitingCount();
}

void TCPServerBase::addClient(TcpSocket socket, const TcpPeer& peer)
{
    socket.SetSendTimeout(ClientSendTimeout);
    socket.SetKeepAlive(true);
    socket.SetSendBuffer(ClientSendBuffer);
    std::unique_ptr<TCPClientBase> client = CreateClient(std::move(socket), peer);
    if (!client)
        return;
    TCPClientBase* started = client.get();
    {
        // Listed before it runs: a client that ends at once is still found and reaped.
        std::lock_guard<std::mutex> lock(clientsLock_);
        clients_.push_back({std::move(client), arrivals_});
    }
    started->StartReceiving();
}

bool TCPServerBase::replaceOldest(uint64_t arrival)
{
    std::unique_ptr<TCPClientBase> oldest;
    {
        std::lock_guard<std::mutex> lock(clientsLock_);
        // The list is in the order the places were given.
        for (auto it = clients_.begin(); it != clients_.end() && it->placedAt < arrival; ++it) {
            TCPClientBase& client = *it->client;
            if (client.IsFinished() || !client.MayMakeRoom())
                continue;
            // The oldest goes first: while what it sent is being read, or while it may
            // still be answering its prompt, the claim waits for it (it is asked again)
            // rather than passing it by.
            if (!client.IsIdle() || client.MayStillAnswer())
                break;
            if (client.ClaimForReplacement()) {
                oldest = std::move(it->client);
                clients_.erase(it);
                break;
            }
        }
    }
    if (!oldest)
        return false;
    oldest->Close();
    return true;
}

void TCPServerBase::reapFinished()
{
    std::vector<std::unique_ptr<TCPClientBase>> finished;
    {
        std::lock_guard<std::mutex> lock(clientsLock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->client->IsFinished()) {
                finished.push_back(std::move(it->client));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : finished)
        client->Close();
}
