// TelnetTCPClient: one telnet connection to the monitor. It answers a minimal
// option negotiation, asks for the system to log in to (C, 8 or 9) and the
// password, and then runs a line discipline with a history and cursor keys; each
// finished line goes to the console (ITelnetCallback) and the answer comes back
// with the console's colour escapes turned into ANSI sequences.
//
// Enter may arrive as LF, CR LF or CR NUL (the Linux telnet client): each ends one
// line. Everything a peer sends is bounded: the line, the user name, the password,
// the history, a sub-negotiation and an escape sequence (one the line discipline
// does not know is dropped once it ends, or after MaxEscapeBytes).
//
// A login is a guess anyone on this machine can make: a wrong password is answered
// only after a wait that grows with the failures (TelnetLimits), the connection is
// closed after a few of them, and one that has not logged in in time is closed too,
// or earlier when the server is full and a connection that came after it waits for
// a place (only while it sits idle at the prompts and has let the answer time of its
// prompt pass: never while its password is being checked). A peer that hangs up
// during a wait (a reset, or closed both ways) is let go at once, its password
// unchecked; one that only ended its sending side after its login and a command
// (`nc -N`) still reads, and is checked and answered.
// Before a login nothing a peer sends may grow the log: each unknown option is
// logged once, and a connection logs at most MaxProtocolLogLines protocol lines.
//
// Threads: every byte is handled on the client's receive thread; notices of other
// threads go through SendConsoleTextQueued and never wait for the peer.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "monitor/TCPClientBase.h"
#include "monitor/TelnetTCPServer.h"

class TelnetTCPClient;

// What became of a command line.
enum class TelnetLineResult { NotLoggedIn, Done, EndSession };

// The console as a telnet connection sees it.
class ITelnetCallback {
public:
    virtual bool IsLoggedIn(TelnetTCPClient* client) = 0;
    // EndSession: the client asked to end its connection.
    virtual TelnetLineResult ExecuteLine(TelnetTCPClient* client, const std::string& line) = 0;
    // Clears the client's screen, after the login counts when it succeeds; false ends
    // the connection.
    virtual bool Login(TelnetTCPClient* client, const std::string& userName) = 0;
    // true when the client was logged in.
    virtual bool Logout(TelnetTCPClient* client) = 0;

protected:
    ~ITelnetCallback() = default;
};

class TelnetTCPClient final : public TCPClientBase {
public:
    static constexpr size_t MaxLineBytes = 1024;
    static constexpr size_t MaxUserNameBytes = 16;
    static constexpr size_t MaxPasswordBytes = 64;
    static constexpr size_t MaxHistoryLines = 100;
    static constexpr size_t MaxSubNegotiationBytes = 256;
    static constexpr size_t MaxEscapeBytes = 8;
    static constexpr int32_t MaxProtocolLogLines = 32;

    // Telnet commands and options (RFC 854, 855, 857, 858, 1091, 1073).
    enum : uint8_t {
        IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
    };
    enum : uint8_t {
        OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3, OptLogout = 18, OptTerminalType = 24,
        OptNaws = 31, OptTerminalSpeed = 32, OptEnviron = 36, OptNewEnviron = 39,
    };
    enum LineState : int32_t { StateCommand = 0, StateUserName = 1, StatePassword = 2, StateEscape = 3 };

    TelnetTCPClient(TelnetTCPServer* server, zarn::platform::TcpSocket socket, const zarn::platform::TcpPeer& peer,
                    std::string password, const TelnetLimits& limits, ITelnetCallback* console);
    ~TelnetTCPClient() override;

    bool OnData(const uint8_t* bytes, size_t count) override;
    void SendGreeting() override;
    void SendBye() override;

    // The console's escapes as ANSI sequences, sent now (answers on this client's
    // thread) or queued (notices from any other thread).
    void SendConsoleText(const std::string& text);
    bool SendConsoleTextQueued(const std::string& text);
    void ClearScreen();

    // ESC '[' and an attribute byte 0x10 to 0x2F become ANSI colour sequences;
    // every other byte stays as it is.
    static std::string ConsoleTextToAnsi(const std::string& text);

    // True while the client is at the login prompts; never while its password is
    // being checked (until the answer) nor once it has logged in.
    bool MayMakeRoom() const override { return session_.load() == SessionOpen; }
    bool ClaimForReplacement() override;
    // Within the answer time of its last prompt (or of its place, before the greeting).
    bool MayStillAnswer() const override;

protected:
    void OnSendQueueOverflow() override;
    int ReceiveTimeoutMs() override;
    bool OnReceiveTimeout() override;

private:
    bool handleTelnetCommand(uint8_t byte);
    bool handleOption(uint8_t option);
    void endSubNegotiation();
    bool HandleInputChar(uint8_t byte);
    bool endOfLine();
    bool loginFailed();
    // A prompt went out: the peer's answer time starts now.
    void prompted();
    // Logs an unknown option of a command kind, once per connection.
    void unknownOption(size_t kind, const char* name, uint8_t option);
    void handleCommandChar(uint8_t byte);
    void HandleEscapeSequence();
    void recallHistory(size_t position);
    void echo(const std::string& text);
    void debugText(const char* format, ...) __attribute__((format(printf, 2, 3)));

    TelnetTCPServer* telnetServer_;
    const TelnetLimits limits_;
    std::chrono::steady_clock::time_point loginDeadline_;
    bool loggedIn_ = false;
    // Whether the password's check or the server's claim for a newer connection came
    // first: a connection is claimed only at the prompts (Open).
    enum : int32_t { SessionOpen, SessionChecking, SessionLoggedIn, SessionReplaced };
    std::atomic<int32_t> session_{SessionOpen};
    // When the last prompt went out (steady clock ticks); read by the accept thread.
    std::atomic<std::chrono::steady_clock::rep> promptedAt_;
    int32_t failedLogins_ = 0;
    int32_t protocolLogLines_ = 0;
    std::array<std::bitset<256>, 5> unknownLogged_{};

    // Byte classification.
    bool iacSeen_ = false;
    bool commandInProgress_ = false;
    bool collectingSubData_ = false;
    // Command state.
    int32_t command_ = -1;
    int32_t option_ = -1;
    int32_t phase_ = 0;
    int32_t subOption_ = -1;
    std::vector<uint8_t> subData_;
    // Line state.
    int32_t lineState_ = StateUserName;
    bool lastWasCR_ = false;
    std::string escape_;
    std::deque<std::string> history_;
    size_t historyPosition_ = 0;
    bool echo_ = false;
    std::string userName_;
    const std::string password_;
    std::string typedPassword_;
    std::string line_;
    size_t cursor_ = 0;

    ITelnetCallback* console_;
};
