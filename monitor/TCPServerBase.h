// TCPServerBase: a listener with one accept thread that makes a client object per
// accepted connection (CreateClient) and owns it. At most MaxClients are connected
// at once: when all places are taken, a new peer replaces the oldest client that may
// make room (ClaimForReplacement: a telnet connection that has not logged in), so that
// idle connections can not lock the owner out; when none may, the new peer is told
// so and closed. Clients whose receive loop ended by
// themselves are reaped by the accept thread (threads joined, socket closed, object
// deleted) as soon as they finish.
//
// Threads: the client list is guarded by the server's mutex; no client is closed
// while it is held, so a client thread that reports its end never waits for Stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpSocket.h"

class TCPClientBase;

class TCPServerBase {
public:
    static constexpr int Backlog = 8;
    static constexpr size_t MaxClients = 8;
    static constexpr const char* BusyText = "Too many connections, try again later\n\r";

    TCPServerBase();
    virtual ~TCPServerBase();
    TCPServerBase(const TCPServerBase&) = delete;
    TCPServerBase& operator=(const TCPServerBase&) = delete;

    // Listens on the dotted IPv4 address (empty: every local address) and port (0:
    // any free port) and starts the accept thread. 0 on success, -1 for an address
    // that is not dotted IPv4 (or a server already running), else the errno of the
    // failed step; GetStartError then says which step and why, and no socket stays
    // open.
    int Start(const std::string& bindAddress, uint16_t port);
    // Ends the accept thread, then closes and deletes every client.
    void Stop();

    bool IsRunning() const { return running_.load(); }
    uint16_t GetPort() const { return port_; }
    const std::string& GetStartError() const { return startError_; }
    size_t GetClientCount() const;

    // From a client's receive thread when its loop has ended.
    void ClientFinished();

protected:
    // The base makes a plain TCPClientBase.
    virtual std::unique_ptr<TCPClientBase> CreateClient(zarn::platform::TcpSocket socket,
                                                        const zarn::platform::TcpPeer& peer);

private:
    void AcceptLoop();
    void reapFinished();
    // Closes the oldest client that may make room; false when none may.
    bool replaceOldest();
    void addClient(zarn::platform::TcpSocket socket, const zarn::platform::TcpPeer& peer);

    std::atomic<bool> running_{false};
    zarn::platform::TcpSocket listener_;
    zarn::platform::WakeEvent wake_;
    uint16_t port_ = 0;
    std::string startError_;
    std::thread acceptThread_;

    mutable std::mutex clientsLock_;
    std::vector<std::unique_ptr<TCPClientBase>> clients_;
};
