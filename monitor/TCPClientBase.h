// TCPClientBase: one accepted connection of a TCPServerBase. Its receive thread
// greets the peer, hands every received block to OnData and says goodbye when the
// loop ends; a derived class decides what the bytes mean. It knows nothing of
// telnet.
//
// Two ways out: Send waits until the bytes are out (answers on the client's own
// thread), SendQueued never waits (notices from the emulation thread): it queues
// the bytes for the client's sender thread, and a client that lets its queue
// overflow because it does not read is dropped.
//
// Life: made by the server's CreateClient, listed by the server, running from
// StartReceiving. When the receive loop ends by itself the client is finished; the
// server then reaps it (Close, delete). Close must come from the owner's thread,
// never from the client's own threads, and before a derived class's members go: a
// derived destructor calls Close first.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/TcpSocket.h"

class TCPServerBase;

class TCPClientBase {
public:
    static constexpr size_t ReceiveBufferSize = 8192;
    // What may wait for a peer that does not read before it is dropped.
    static constexpr size_t MaxQueuedBytes = 256 * 1024;

    TCPClientBase(TCPServerBase* server, zarn::platform::TcpSocket socket, const zarn::platform::TcpPeer& peer);
    virtual ~TCPClientBase();
    TCPClientBase(const TCPClientBase&) = delete;
    TCPClientBase& operator=(const TCPClientBase&) = delete;

    // false ends the connection. The base takes and ignores everything.
    virtual bool OnData(const uint8_t* bytes, size_t count);
    // When the receive thread starts: the base sends "ZARN64".
    virtual void SendGreeting();
    // When the receive loop has ended (only while still running): "BYE BYE".
    virtual void SendBye();

    // The number of bytes that got out; 0 when the client is not running. Serialised
    // with every other send of this client; a send to a slow peer times out and is
    // tried again while the client runs and is not being dropped.
    size_t Send(const void* bytes, size_t count);
    size_t Send(const std::string& text) { return Send(text.data(), text.size()); }
    // Never waits. false when the client is not running or is being dropped (the
    // queue would overflow: the client is disconnected).
    bool SendQueued(const std::string& bytes);

    void StartReceiving();
    void Close();

    // Whether this client may make room for a connection that waits while the server
    // is full: it has not proven itself, as a telnet login does. The base: never.
    virtual bool MayMakeRoom() const { return false; }
    // The server is full and a connection waits: true when this client may make room
    // for it and is from now on kept from proving itself; the server then closes it.
    // The server asks only clients that are idle (IsIdle).
    virtual bool ClaimForReplacement() { return false; }
    // Nothing that the peer sent is waiting to be read or being handled.
    bool IsIdle() const;
    // The peer may still be answering what it was last asked (a person reading a
    // prompt and typing): the server waits for it as for one whose bytes are being
    // read. The base: never.
    virtual bool MayStillAnswer() const { return false; }

    bool IsRunning() const { return running_.load(); }
    // The receive loop has ended by itself.
    bool IsFinished() const { return finished_.load(); }
    const zarn::platform::TcpPeer& GetPeer() const { return peer_; }
    const std::string& GetPeerText() const { return peerText_; }

protected:
    // On the sender thread, once, when the queue overflowed and the client is dropped.
    virtual void OnSendQueueOverflow() {}
    // How long the receive loop waits for data before it asks OnReceiveTimeout (-1:
    // without end), and whether it goes on then (false ends the connection).
    virtual int ReceiveTimeoutMs() { return -1; }
    virtual bool OnReceiveTimeout() { return true; }
    // Waits on the receive thread; false as soon as the client is closed meanwhile or
    // the peer hangs up (a reset, or closed both ways): a peer that has gone gets no
    // answer after the wait, and its place comes free at once. A peer that only ended
    // its sending side may still read: it is sent the server's HangUpProbe, which a
    // peer that closed answers with a reset, and is waited for as any other.
    bool WaitWhileRunning(std::chrono::milliseconds wait);

private:
    void ReceiveLoop();
    void SenderLoop();
    bool onOwnThread() const;
    void stopSender();

    TCPServerBase* server_;
    zarn::platform::TcpSocket socket_;
    const zarn::platform::TcpPeer peer_;
    const std::string peerText_;
    std::array<uint8_t, ReceiveBufferSize> buffer_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> dropping_{false};
    // From before a receive until what it brought has been handled.
    std::atomic<bool> inHand_{false};
    bool sendingEnded_ = false;  // receive thread only: the peer's FIN was seen
    bool closed_ = false;  // owner's thread only

    std::mutex sendLock_;

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::string queue_;          // under queueLock_
    bool senderStop_ = false;    // under queueLock_

    std::thread receiveThread_;
    std::thread senderThread_;
};
