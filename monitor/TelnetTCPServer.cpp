#include "monitor/TelnetTCPServer.h"

#include "monitor/TelnetTCPClient.h"

TelnetTCPServer::~TelnetTCPServer()
{
    // The clients call back into this server's console: they end while it is whole.
    Stop();
}

std::unique_ptr<TCPClientBase> TelnetTCPServer::CreateClient(zarn::platform::TcpSocket socket,
                                                             const zarn::platform::TcpPeer& peer)
{
    return std::make_unique<TelnetTCPClient>(this, std::move(socket), peer, password_, console_);
}
