// TelnetTCPServer: the TCP server of the telnet console; every accepted connection
// becomes a TelnetTCPClient with a copy of the login password.
#pragma once

#include <memory>
#include <string>

#include "monitor/TCPServerBase.h"

class ITelnetCallback;

class TelnetTCPServer final : public TCPServerBase {
public:
    explicit TelnetTCPServer(ITelnetCallback* console) : console_(console) {}
    ~TelnetTCPServer() override;

    // Before Start: the password every client must give.
    void SetPassword(std::string password) { password_ = std::move(password); }

protected:
    std::unique_ptr<TCPClientBase> CreateClient(zarn::platform::TcpSocket socket,
                                                const zarn::platform::TcpPeer& peer) override;

private:
    std::string password_;
    ITelnetCallback* console_;
};
