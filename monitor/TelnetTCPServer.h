// TelnetTCPServer: the TCP server of the telnet console; every accepted connection
// becomes a TelnetTCPClient with a copy of the login password and the limits of a
// login. Failed logins are counted server-wide (every peer is on this machine), so
// that the wait after a wrong password grows however many connections try.
//
// The password checks of all connections share one schedule, spaced by that wait,
// but no check waits longer than the longest wait (maxLoginDelay) from when it is
// asked for: guessers in many connections are held to a few guesses per longest
// wait, and cannot push the owner's own check back without end.
#pragma once

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "monitor/TCPServerBase.h"

class ITelnetCallback;

struct TelnetLimits {
    // The wait before a wrong password is answered: this long after the first failed
    // login, doubling with every further one up to the maximum; a login resets it.
    std::chrono::milliseconds loginDelay{1000};
    std::chrono::milliseconds maxLoginDelay{16000};
    // Failed logins before the connection is closed.
    int32_t loginAttempts = 3;
    // A connection not logged in by then is closed.
    std::chrono::milliseconds loginTimeout{60000};
    // How long a peer at the login prompts has to answer each (from when it was sent)
    // before a newer connection that waits for a place may take its place: a person
    // reads the prompt and types the answer.
    std::chrono::milliseconds answerTime{10000};
};

class TelnetTCPServer final : public TCPServerBase {
public:
    explicit TelnetTCPServer(ITelnetCallback* console, TelnetLimits limits = {})
        : console_(console), limits_(limits)
    {
    }
    ~TelnetTCPServer() override;

    // Before Start: the password every client must give.
    void SetPassword(std::string password) { password_ = std::move(password); }
    const TelnetLimits& GetLimits() const { return limits_; }

    // From a client's thread, before a password is compared: the time from which it
    // may be. After failures the checks of all connections are spaced by the wait, so
    // that parallel connections guess no faster than one, up to the longest wait:
    // a check is never put later than maxLoginDelay from now.
    std::chrono::steady_clock::time_point ReserveLoginCheck();
    // A failed login was counted: the wait before it is answered (and before the next
    // check of any connection).
    std::chrono::milliseconds LoginFailed();
    void LoginSucceeded();

    // Connections whose password is being checked: from the Enter after the password
    // until its answer. None of them is replaced by a newer connection.
    void LoginCheckStarted() { ++loginsInCheck_; }
    void LoginCheckEnded() { --loginsInCheck_; }
    int32_t GetLoginsInCheck() const { return loginsInCheck_.load(); }

    // IAC NOP: every telnet client ignores it.
    std::string HangUpProbe() const override { return "\xFF\xF1"; }

protected:
    std::unique_ptr<TCPClientBase> CreateClient(zarn::platform::TcpSocket socket,
                                                const zarn::platform::TcpPeer& peer) override;

private:
    std::string password_;
    ITelnetCallback* console_;
    const TelnetLimits limits_;
    std::chrono::milliseconds delayLocked() const;

    std::mutex loginLock_;
    int32_t failedLogins_ = 0;                            // under loginLock_
    std::chrono::steady_clock::time_point nextCheckAt_;  // under loginLock_
    std::atomic<int32_t> loginsInCheck_{0};
};
