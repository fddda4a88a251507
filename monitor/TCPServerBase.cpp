#include "monitor/TCPServerBase.h"

#include <cstring>

#include "monitor/TCPClientBase.h"

using zarn::platform::TcpPeer;
using zarn::platform::TcpSocket;

namespace {

// A peer that does not read must not hold up the accept thread.
constexpr auto ClientSendTimeout = std::chrono::milliseconds(5);
// What the kernel holds for a peer that stopped reading. Left to itself it grows the
// buffer to megabytes, and the client's own queue limit would hardly ever be reached.
constexpr int ClientSendBuffer = 64 * 1024;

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

    // Out of the list under the mutex, closed after it: a client thread that ends
    // meanwhile takes the same mutex to report.
    std::vector<std::unique_ptr<TCPClientBase>> leaving;
    {
        std::lock_guard<std::mutex> lock(clientsLock_);
        leaving.swap(clients_);
    }
    for (auto& client : leaving)
        client->Close();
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
    while (running_.load()) {
        TcpSocket connection;
        TcpPeer peer;
        int error = 0;
        const TcpSocket::AcceptResult result = listener_.Accept(wake_, connection, peer, error);
        if (result == TcpSocket::AcceptResult::Failed) {
            running_.store(false);
            break;
        }
        if (result == TcpSocket::AcceptResult::Woken) {
            wake_.Clear();
            reapFinished();
            continue;
        }
        reapFinished();
        if (!running_.load())
            break;
        if (GetClientCount() >= MaxClients && !replaceOldest()) {
            // Told without waiting for it: a refused peer gets no thread of its own.
            int ignored = 0;
            connection.SendNow(BusyText, std::strlen(BusyText), ignored);
            connection.Shutdown();
            continue;
        }
        addClient(std::move(connection), peer);
    }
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
        clients_.push_back(std::move(client));
    }
    started->StartReceiving();
}

bool TCPServerBase::replaceOldest()
{
    std::unique_ptr<TCPClientBase> oldest;
    {
        std::lock_guard<std::mutex> lock(clientsLock_);
        // The list is in the order of acceptance.
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (!(*it)->IsFinished() && (*it)->ClaimForReplacement()) {
                oldest = std::move(*it);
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
            if ((*it)->IsFinished()) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : finished)
        client->Close();
}
