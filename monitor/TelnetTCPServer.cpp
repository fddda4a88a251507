#include "monitor/TelnetTCPServer.h"

#include "monitor/TelnetTCPClient.h"

TelnetTCPServer::~TelnetTCPServer()
{
    // The clients call back into this server's console: they end while it is whole.
    Stop();
}

std::chrono::milliseconds TelnetTCPServer::delayLocked() const
{
    std::chrono::milliseconds delay = limits_.loginDelay;
    for (int32_t i = 1; i < failedLogins_ && delay.count() > 0 && delay < limits_.maxLoginDelay; ++i)
        delay *= 2;
    return delay < limits_.maxLoginDelay ? delay : limits_.maxLoginDelay;
}

std::chrono::steady_clock::time_point TelnetTCPServer::ReserveLoginCheck()
{
    std::lock_guard<std::mutex> lock(loginLock_);
    const auto now = std::chrono::steady_clock::now();
    auto at = nextCheckAt_ > now ? nextCheckAt_ : now;
    // The checks that others asked for first (and gave up, as guessers that
    // reconnect do) hold this one back at most by the longest wait.
    if (at > now + limits_.maxLoginDelay)
        at = now + limits_.maxLoginDelay;
    if (failedLogins_ > 0)
        nextCheckAt_ = at + delayLocked();
    return at;
}

std::chrono::milliseconds TelnetTCPServer::LoginFailed()
{
    std::lock_guard<std::mutex> lock(loginLock_);
    ++failedLogins_;
    const std::chrono::milliseconds delay = delayLocked();
    const auto until = std::chrono::steady_clock::now() + delay;
    if (nextCheckAt_ < until)
        nextCheckAt_ = until;
    return delay;
}

void TelnetTCPServer::LoginSucceeded()
{
    std::lock_guard<std::mutex> lock(loginLock_);
    failedLogins_ = 0;
}

std::unique_ptr<TCPClientBase> TelnetTCPServer::CreateClient(zarn::platform::TcpSocket socket,
                                                             const zarn::platform::TcpPeer& peer)
{
    return std::make_unique<TelnetTCPClient>(this, std::move(socket), peer, password_, limits_, console_);
}
