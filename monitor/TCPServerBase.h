// TCPServerBase: a listener with one accept thread that makes a client object per
// accepted connection (CreateClient) and owns it. At most MaxClients are connected
// at once. When all places are taken, a new peer waits in line (it is told so, and
// is refused only when MaxWaiting wait already): places that come free go to those
// who wait in the order they came, so that a peer that reconnects again and again
// never gets ahead of one that waits. For the first in line, the oldest client that
// may make room (MayMakeRoom: a telnet connection at the login prompts) is closed
// once it sits idle and has had its time to answer (MayStillAnswer), but only one
// that got its place before that peer came: connections that waited behind a client
// never push it out, and those that came later not while it answers. A peer that
// hangs up while it waits leaves the line. Clients whose receive loop ended by
// themselves are reaped by the accept thread (threads joined, socket closed, object
// deleted) as soon as they finish.
//
// Threads: the client list is guarded by the server's mutex; no client is closed
// while it is held, so a client thread that reports its end never waits for Stop.
// The line belongs to the accept thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    static constexpr size_t MaxWaiting = 2 * MaxClients;
    static constexpr const char* BusyText = "Too many connections, try again later\n\r";
    static constexpr const char* WaitingText = "All places are taken: you wait in line for one\n\r";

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
    size_t GetWaitingCount() const { return waitingCount_.load(); }

    // From a client's receive thread when its loop has ended.
    void ClientFinished();
    // Sent to a peer that ended its sending side, to learn whether it still reads:
    // one that closed answers it with a reset. Bytes the protocol lets a peer ignore;
    // the base has none (such a peer is then taken to be there).
    virtual std::string HangUpProbe() const { return {}; }

protected:
    // The base makes a plain TCPClientBase.
    virtual std::unique_ptr<TCPClientBase> CreateClient(zarn::platform::TcpSocket socket,
                                                        const zarn::platform::TcpPeer& peer);

private:
    // A client and when it got its place (the number of connections accepted by then).
    struct Place {
        std::unique_ptr<TCPClientBase> client;
        uint64_t placedAt = 0;
    };
    struct Waiting {
        zarn::platform::TcpSocket socket;
        zarn::platform::TcpPeer peer;
        uint64_t arrival = 0;
        bool sendingEnded = false;
    };

    void AcceptLoop();
    void arrive(zarn::platform::TcpSocket socket, const zarn::platform::TcpPeer& peer);
    void watchWaiting(std::span<const zarn::platform::PeerWatch> watched);
    // Hands the places that are free, or that idle clients make, to those who wait.
    void admitWaiting();
    void reapFinished();
    // Closes the oldest idle client that may make room for a peer that came as the
    // arrival-th connection; false when none may.
    bool replaceOldest(uint64_t arrival);
    void addClient(zarn::platform::TcpSocket socket, const zarn::platform::TcpPeer& peer);
    void setWaitingCount() { waitingCount_.store(waiting_.size()); }

    std::atomic<bool> running_{false};
    zarn::platform::TcpSocket listener_;
    zarn::platform::WakeEvent wake_;
    uint16_t port_ = 0;
    std::string startError_;
    std::thread acceptThread_;

    mutable std::mutex clientsLock_;
    std::vector<Place> clients_;  // in the order they got their places

    // Accept thread only (Stop empties it after the thread has ended).
    std::deque<Waiting> waiting_;
    uint64_t arrivals_ = 0;
    std::atomic<size_t> waitingCount_{0};
};
