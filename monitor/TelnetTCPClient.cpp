/*
 * Speaks telnet with one peer: it strips the protocol out of the received bytes, edits lines from
 * the rest and takes the peer through login to the command prompt. OnData sorts each byte into a
 * telnet command, sub-negotiation data or input; input goes to HandleInputChar, which acts by
 * lineState_, and Enter goes to endOfLine, which checks the password or hands the line to the
 * console. A false return travels back up this path and ends the connection. Parsing runs on the
 * receive thread, while session_ and promptedAt_ are atomic because the server's accept thread
 * uses them to decide whether this client may be replaced.
 */
#include "monitor/TelnetTCPClient.h"

#include <cstdarg>
#include <cstdio>

#include "core/Log.h"

namespace {

constexpr char Escape = '\x1b';

bool isPrintable(uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x7E;
}

// Takes as long for a wrong password as for a right one of the same length, so
// that the time of the answer does not give the password away byte by byte.
bool samePassword(const std::string& typed, const std::string& expected)
{
    // The loop covers only the expected length, so a differing length must count by itself:
    // without the 1, "abcd" would pass for "abc". A shorter input is compared as if filled up with
    // zeros.
    uint32_t difference = typed.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint8_t have = i < typed.size() ? static_cast<uint8_t>(typed[i]) : 0u;
        difference |= static_cast<uint32_t>(have ^ static_cast<uint8_t>(expected[i]));
    }
    return difference == 0;
}

// Outside bytes go into the log as printable ASCII only.
std::string printableText(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        if (isPrintable(bytes[i]))
            text += static_cast<char>(bytes[i]);
    return text;
}

// Counts a connection as being checked for as long as it lives.
class LoginCheck {
public:
    explicit LoginCheck(TelnetTCPServer* server) : server_(server)
    {
        if (server_)
            server_->LoginCheckStarted();
    }
    ~LoginCheck()
    {
        if (server_)
            server_->LoginCheckEnded();
    }
    // A copy would call LoginCheckEnded a second time for a single LoginCheckStarted and spoil the
    // server's count.
    LoginCheck(const LoginCheck&) = delete;
    LoginCheck& operator=(const LoginCheck&) = delete;

private:
    TelnetTCPServer* server_;
};

}  // namespace

// Both times are set here although SendGreeting sets them again: the server lists the client
// before its receive thread runs and may ask MayStillAnswer before the greeting is out.
TelnetTCPClient::TelnetTCPClient(TelnetTCPServer* server, zarn::platform::TcpSocket socket,
                                 const zarn::platform::TcpPeer& peer, std::string password, const TelnetLimits& limits,
                                 ITelnetCallback* console)
    : TCPClientBase(server, std::move(socket), peer),
      telnetServer_(server),
      limits_(limits),
      loginDeadline_(std::chrono::steady_clock::now() + limits.loginTimeout),
      promptedAt_(std::chrono::steady_clock::now().time_since_epoch().count()),
      password_(std::move(password)),
      console_(console)
{
}

TelnetTCPClient::~TelnetTCPClient()
{
    // The threads use this object's members: they end before anything goes.
    Close();
    // The base skips SendBye when the owner closes a running client, so the login is removed here
    // as well. The console keys its logins by this pointer, which must not stay behind.
    if (console_)
        console_->Logout(this);
}

// Rewrites the console's own colour codes, Escape, '[' and one attribute byte from 0x10 to 0x2F,
// as ANSI sequences. Bit 3 selects bold, the low three bits the colour, and values from 0x20 the
// background: 0x1A becomes ESC[1;32m and 0x21 becomes ESC[2;41m. Real ANSI such as ESC[2J passes
// unchanged, because '2' is 0x32.
std::string TelnetTCPClient::ConsoleTextToAnsi(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // With fewer than two bytes left the attribute is 0, which is out of range, so a cut-off
        // code is copied as it stands.
        const auto attribute = i + 2 < text.size() ? static_cast<uint8_t>(text[i + 2]) : 0u;
        if (text[i] == Escape && text[i + 1] == '[' && attribute >= 0x10 && attribute <= 0x2F) {
            const bool bold = (attribute & 0x08) != 0;
            const char ground = attribute >= 0x20 ? '4' : '3';
            out += Escape;
            out += bold ? "[1;" : "[2;";
            out += ground;
            out += static_cast<char>('0' + (attribute & 7));
            out += 'm';
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

void TelnetTCPClient::SendConsoleText(const std::string& text)
{
    Send(ConsoleTextToAnsi(text));
}

bool TelnetTCPClient::SendConsoleTextQueued(const std::string& text)
{
    return SendQueued(ConsoleTextToAnsi(text));
}

void TelnetTCPClient::ClearScreen()
{
    Send("\x1b[2J\x1b[H");
}

bool TelnetTCPClient::ClaimForReplacement()
{
    // Only at the prompts: never while its password is checked, nor once logged in.
    int32_t open = SessionOpen;
    // endOfLine makes the same exchange from SessionOpen on the receive thread, and only one of
    // the two can win: either the client is replaced or its password gets checked.
    if (!session_.compare_exchange_strong(open, SessionReplaced))
        return false;
    LogFormat("TELNET", "Client %s had not logged in: closed for a new connection\n", GetPeerText().c_str());
    return true;
}

bool TelnetTCPClient::MayStillAnswer() const
{
    // The accept thread reads this while the receive thread writes it, so the time is kept as a
    // plain tick count in an atomic. With an answerTime of 10 s, a prompt 4 s old gives true and
    // one exactly 10 s old gives false.
    const std::chrono::steady_clock::time_point prompted{std::chrono::steady_clock::duration(promptedAt_.load())};
    return std::chrono::steady_clock::now() - prompted < limits_.answerTime;
}

// Called after the prompt was sent, so that time spent in a slow Send is not taken from the time
// to answer.
void TelnetTCPClient::prompted()
{
    promptedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

void TelnetTCPClient::OnSendQueueOverflow()
{
    LogFormat("TELNET", "Client %s does not read its output: disconnected\n", GetPeerText().c_str());
}

int TelnetTCPClient::ReceiveTimeoutMs()
{
    if (loggedIn_)
        return -1;
    // The cast drops the fraction, and the added 1 makes the wait end after the deadline instead
    // of just before it: 1500.7 ms left gives 1501. Less than 1 ms gives 0, and OnReceiveTimeout
    // then lets the loop go on until the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline_ -
                                                                            std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
}

bool TelnetTCPClient::OnReceiveTimeout()
{
    if (loggedIn_ || std::chrono::steady_clock::now() < loginDeadline_)
        return true;
    // An idle connection must not hold one of the few places for good.
    LogFormat("TELNET", "Client %s did not log in within %lld s: disconnected\n", GetPeerText().c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limits_.loginTimeout).count()));
    Send("\n\rLogin timed out\n\r");
    return false;
}

void TelnetTCPClient::debugText(const char* format, ...)
{
    // Whatever a peer sends, its protocol lines in the log stay few.
    if (protocolLogLines_ >= MaxProtocolLogLines)
        return;
    ++protocolLogLines_;
    // vsnprintf cuts a longer line to 511 characters and still terminates it.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogText("TELNET", text);
}

// Logs an option once for each kind of command. A peer that repeats the same unknown option thus
// uses up one of its few log lines, not all of them.
void TelnetTCPClient::unknownOption(size_t kind, const char* name, uint8_t option)
{
    if (unknownLogged_[kind].test(option))
        return;
    unknownLogged_[kind].set(option);
    debugText("Unknown Option for [%s]\n", name);
}

void TelnetTCPClient::SendGreeting()
{
    // The login time counts from the greeting, not from the construction of the object.
    loginDeadline_ = std::chrono::steady_clock::now() + limits_.loginTimeout;
    // Offering WILL ECHO asks the peer to leave the echo to this side, which lets the password
    // appear as asterisks. A peer that agrees answers DO ECHO, and handleOption then sets echo_.
    static const uint8_t options[] = {IAC, WILL, OptSuppressGoAhead, IAC, WILL, OptEcho, IAC, DONT, OptBinary};
    Send(options, sizeof(options));
    Send("ZARN64\n\rLogin (C|8|9): ");
    prompted();
    lineState_ = StateUserName;
}

// Logging out here, and not only in the destructor, stops notices from being queued for a finished
// client that still waits to be reaped.
void TelnetTCPClient::SendBye()
{
    Send("BYE BYE\n\r");
    if (console_)
        console_->Logout(this);
}

// ---------------------------------------------------------------------------
// Byte classification and option negotiation

bool TelnetTCPClient::OnData(const uint8_t* bytes, size_t count)
{
    // A peer that keeps sending is held to the login time as well as a quiet one.
    if (!loggedIn_ && std::chrono::steady_clock::now() >= loginDeadline_)
        return OnReceiveTimeout();
    // The parser's state lives in members, so a command may be split between two receives: an IAC
    // that ends one block is completed by the first byte of the next. For IAC DO ECHO, the first
    // byte sets iacSeen_, the second starts the command and the third arrives as its option.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (!iacSeen_ && byte == IAC) {
            iacSeen_ = true;
            continue;
        }
        if (iacSeen_) {
            iacSeen_ = false;
            if (byte != IAC) {
                if (!commandInProgress_) {
                    commandInProgress_ = true;
                    command_ = -1;
                }
                if (!handleTelnetCommand(byte))
                    return false;
                continue;
            }
            // IAC IAC: the data byte 0xFF.
        }
        if (commandInProgress_) {
            if (!handleTelnetCommand(byte))
                return false;
        } else if (collectingSubData_) {
            // Bytes past the limit are dropped, but collecting goes on until IAC SE, so the rest
            // of an overlong block does not end up in the input line.
            if (subData_.size() < MaxSubNegotiationBytes)
                subData_.push_back(byte);
        } else if (!HandleInputChar(byte)) {
            return false;
        }
    }
    return true;
}

// Called once with the command byte and, for DO, DONT, WILL, WONT and SB, a second time with the
// option. Those five return early and leave commandInProgress_ set, which makes OnData bring the
// next byte here; the others reset the state at once.
bool TelnetTCPClient::handleTelnetCommand(uint8_t byte)
{
    bool result = true;
    if (command_ < 0) {
        command_ = byte;
        phase_ = 1;
        switch (byte) {
        case DO:
        case DONT:
        case WILL:
        case WONT:
        case SB:
            phase_ = 2;
            return true;
        case SE:
            endSubNegotiation();
            break;
        default:  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and the rest: no option follows
            break;
        }
    } else {
        option_ = byte;
        result = handleOption(byte);
    }
    phase_ = 0;
    commandInProgress_ = false;
    command_ = -1;
    option_ = -1;
    return result;
}

bool TelnetTCPClient::handleOption(uint8_t option)
{
    switch (command_) {
    case DO:
        // DO and DONT get no answer. Suppress Go Ahead was offered in the greeting, so a reply
        // about it is expected and not logged; the same holds for WONT Binary below.
        if (option == OptEcho)
            echo_ = true;
        else if (option != OptSuppressGoAhead)
            unknownOption(0, "Do", option);
        break;
    case DONT:
        if (option == OptEcho)
            echo_ = false;
        else if (option != OptSuppressGoAhead)
            unknownOption(1, "Dont", option);
        break;
    case WILL:
        switch (option) {
        // The length is given because the option byte is 0, where a conversion from a C string
        // would stop. FE as the second byte declines (DONT), FD agrees (DO).
        case OptBinary: Send("\xFF\xFE\x00", 3); break;
        case OptSuppressGoAhead: Send("\xFF\xFD\x03", 3); break;
        case OptTerminalType:
            Send("\xFF\xFD\x18", 3);
            Send("\xFF\xFA\x18VT100\xFF\xF0", 10);
            break;
        case OptNaws: Send("\xFF\xFD\x1F", 3); break;
        case OptTerminalSpeed: Send("\xFF\xFE\x20", 3); break;
        case OptEnviron: Send("\xFF\xFE\x24", 3); break;
        case OptNewEnviron: Send("\xFF\xFE\x27", 3); break;
        default: unknownOption(2, "Will", option); break;
        }
        break;
    case WONT:
        if (option != OptBinary)
            unknownOption(3, "Wont", option);
        break;
    case SB:
        // Also discards what an earlier sub-negotiation left behind if its SE never came.
        subData_.clear();
        subOption_ = option;
        collectingSubData_ = true;
        break;
    default:
        break;
    }
    return true;
}

void TelnetTCPClient::endSubNegotiation()
{
    // Width and height come as two bytes each, high byte first: 00 50 00 18 is 80 by 24. With
    // fewer than four bytes the block is logged as unknown, and nothing is read past its end.
    if (subOption_ == OptNaws && subData_.size() >= 4) {
        // Not at the login prompts, where clearing would wipe the question the user is answering.
        if (lineState_ == StateCommand)
            ClearScreen();
        debugText("windowSize: %d %d\n", (subData_[0] << 8) | subData_[1], (subData_[2] << 8) | subData_[3]);
    } else if (subOption_ == OptTerminalType) {
        debugText("terminalType: %s\n", printableText(subData_.data(), subData_.size()).c_str());
    } else if (subOption_ >= 0) {
        unknownOption(4, "SubParameter", static_cast<uint8_t>(subOption_));
    } else {
        debugText("Unknown Option for [SubParameter]\n");
    }
    subData_.clear();
    collectingSubData_ = false;
}

// ---------------------------------------------------------------------------
// Line discipline

void TelnetTCPClient::echo(const std::string& text)
{
    if (echo_)
        Send(text);
}

bool TelnetTCPClient::HandleInputChar(uint8_t byte)
{
    // Read before the flag is overwritten. The flag follows every byte, so only the one directly
    // after a CR is swallowed: CR LF LF is two Enters.
    const bool afterCR = lastWasCR_;
    lastWasCR_ = byte == '\r';
    if (lineState_ == StateEscape) {
        escape_ += static_cast<char>(byte);
        HandleEscapeSequence();
        return true;
    }
    // CR LF and CR NUL are one Enter each: the CR ended the line already.
    if (afterCR && (byte == '\n' || byte == '\0'))
        return true;
    if (byte == '\r' || byte == '\n')
        return endOfLine();

    const bool erase = byte == 0x08 || byte == 0x7F;
    switch (lineState_) {
    case StateUserName:
        // A byte beyond the limit is neither stored nor echoed, so the screen and the text stay in
        // step and each erase removes one from both.
        if (isPrintable(byte) && userName_.size() < MaxUserNameBytes) {
            userName_ += static_cast<char>(byte);
            echo(std::string(1, static_cast<char>(byte)));
        } else if (erase && !userName_.empty()) {
            userName_.pop_back();
            echo("\b \b");
        }
        return true;
    case StatePassword:
        if (isPrintable(byte) && typedPassword_.size() < MaxPasswordBytes) {
            typedPassword_ += static_cast<char>(byte);
            echo("*");
        } else if (erase && !typedPassword_.empty()) {
            typedPassword_.pop_back();
            echo("\b \b");
        }
        return true;
    default:
        handleCommandChar(byte);
        return true;
    }
}

bool TelnetTCPClient::endOfLine()
{
    switch (lineState_) {
    case StateUserName:
        // The name is not judged here. Login looks at it only once the password was right, so an
        // unknown name gets the same prompt as a known one.
        Send("\n\rPassword: ");
        prompted();
        lineState_ = StatePassword;
        return true;
    case StatePassword: {
        lineState_ = StateCommand;
        // From here until the answer the connection keeps its place: its check waits
        // behind those of others, and a newer connection must not end it meanwhile.
        // One that was claimed for a newer connection before is not let in.
        int32_t open = SessionOpen;
        if (!session_.compare_exchange_strong(open, SessionChecking))
            return false;
        // Lives to the end of this case, so the wait for a turn and the delay after a wrong
        // password count as being checked too.
        LoginCheck check(telnetServer_);
        if (telnetServer_) {
            // ReserveLoginCheck names the moment at which this check may run; one that is already
            // past needs no wait. If the client is closed or the peer hangs up meanwhile, the
            // password is not compared at all.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                telnetServer_->ReserveLoginCheck() - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !WaitWhileRunning(wait))
                return false;
        }
        // An empty password is no password: nobody logs in with a bare Enter.
        const bool right = !password_.empty() && samePassword(typedPassword_, password_);
        // Overwritten first, because clear only sets the length and would leave the typed
        // characters in the buffer.
        typedPassword_.assign(typedPassword_.size(), '\0');
        typedPassword_.clear();
        // The console clears the screen once the login counts: a peer that sees it
        // cleared is sent every notice from then on.
        if (right && console_) {
            session_.store(SessionLoggedIn);
            if (!console_->Login(this, userName_))
                return false;
            // Lifts the login deadline: from here ReceiveTimeoutMs returns -1, and an idle session
            // may stay.
            loggedIn_ = true;
            if (telnetServer_)
                telnetServer_->LoginSucceeded();
            return true;
        }
        // Without a console there is nothing to log in to, so even the right password ends the
        // connection.
        if (right) {
            ClearScreen();
            return false;
        }
        // On false the session stays at SessionChecking, so the server cannot claim a client that
        // is already ending. On true the prompt is out and its answer time has started before the
        // session opens to claims again.
        if (!loginFailed())
            return false;
        // At the prompt again: one more that has not logged in.
        session_.store(SessionOpen);
        return true;
    }
    default: {
        if (console_ && console_->IsLoggedIn(this))
            echo("\r\n");
        if (console_ && console_->ExecuteLine(this, line_) == TelnetLineResult::EndSession)
            return false;
        history_.push_back(line_);
        if (history_.size() > MaxHistoryLines)
            history_.pop_front();
        historyPosition_ = history_.size();
        line_.clear();
        cursor_ = 0;
        return true;
    }
    }
}

bool TelnetTCPClient::loginFailed()
{
    ++failedLogins_;
    const std::chrono::milliseconds delay = telnetServer_ ? telnetServer_->LoginFailed() : limits_.loginDelay;
    LogFormat("TELNET", "Invalid password from %s (failed login %d of %d)\n", GetPeerText().c_str(),
              static_cast<int>(failedLogins_), static_cast<int>(limits_.loginAttempts));
    // Guessing is slowed: the answer comes only after the wait.
    if (!WaitWhileRunning(delay))
        return false;
    ClearScreen();
    Send("Invalid Password\n\r");
    // The count is not set back between prompts. With loginAttempts at 3, the third wrong password
    // still gets its answer, then the connection ends.
    if (failedLogins_ >= limits_.loginAttempts) {
        LogFormat("TELNET", "Client %s closed after %d failed logins\n", GetPeerText().c_str(),
                  static_cast<int>(failedLogins_));
        Send("\xFF\xFB\x12", 3);  // IAC WILL LOGOUT
        return false;
    }
    userName_.clear();
    lineState_ = StateUserName;
    Send("Login (C|8|9): ");
    prompted();
    return true;
}

void TelnetTCPClient::handleCommandChar(uint8_t byte)
{
    if (isPrintable(byte)) {
        // Typing overwrites inside the line and appends only at its end: "LDA" with the cursor at
        // 1 and an X typed becomes "LXA" with the cursor at 2. cursor_ never passes line_.size(),
        // and a full line can still be overwritten.
        if (cursor_ < line_.size())
            line_[cursor_] = static_cast<char>(byte);
        else if (line_.size() < MaxLineBytes)
            line_ += static_cast<char>(byte);
        else
            return;  // the line is full
        ++cursor_;
        if (console_ && console_->IsLoggedIn(this))
            echo(std::string(1, static_cast<char>(byte)));
    } else if (byte == 0x08 || byte == 0x7F) {
        if (cursor_ > 0) {
            line_.erase(cursor_ - 1, 1);
            --cursor_;
            echo("\b \b");
        }
    } else if (byte == static_cast<uint8_t>(Escape)) {
        lineState_ = StateEscape;
        // The Escape itself is kept, so the kind of sequence is at index 1 and a cursor movement
        // can be sent back whole.
        escape_.assign(1, Escape);
    } else {
        Send("?");
    }
}

// A position equal to history_.size() stands for the empty line below the newest. The line being
// typed is replaced without being stored.
void TelnetTCPClient::recallHistory(size_t position)
{
    historyPosition_ = position;
    line_ = position < history_.size() ? history_[position] : std::string();
    cursor_ = line_.size();
    Send("\x1b[2K\r" + line_);
}

void TelnetTCPClient::HandleEscapeSequence()
{
    // Runs after every byte and returns while the sequence is still undecided, leaving lineState_
    // at StateEscape so that the next byte comes here too.
    if (escape_.size() < 2)
        return;
    const char kind = escape_[1];
    bool complete = true;
    if (kind == '[') {
        if (escape_.size() < 3)
            return;
        if (escape_.size() == 3) {
            bool handled = true;
            switch (escape_[2]) {
            case 'A':
                if (!history_.empty())
                    recallHistory(historyPosition_ > 0 ? historyPosition_ - 1 : 0);
                break;
            case 'B':
                recallHistory(historyPosition_ < history_.size() ? historyPosition_ + 1 : history_.size());
                break;
            case 'C':
                if (cursor_ < line_.size()) {
                    ++cursor_;
                    // Sent back so that the terminal moves its cursor, and only when cursor_
                    // moved, which keeps both at the same place.
                    Send(escape_);
                }
                break;
            case 'D':
                if (cursor_ > 0) {
                    --cursor_;
                    Send(escape_);
                }
                break;
            default:
                handled = false;
                break;
            }
            if (handled) {
                lineState_ = StateCommand;
                escape_.clear();
                return;
            }
        }
        // A control sequence ends with its final byte (0x40 to 0x7E).
        const auto last = static_cast<uint8_t>(escape_.back());
        // ESC [ 3 ~ waits at the '3' and is dropped at the '~' (0x7E); ESC [ H is dropped at once.
        complete = escape_.size() > 2 && last >= 0x40 && last <= 0x7E;
    } else if (kind == 'O') {
        complete = escape_.size() >= 3;  // ESC O and one byte: keypad and cursor keys
    }
    // The limit ends a sequence whose final byte never comes; otherwise all further input would be
    // taken as part of it.
    if (!complete && escape_.size() < MaxEscapeBytes)
        return;
    // Not one of ours: dropped, so that later input is not swallowed.
    lineState_ = StateCommand;
    escape_.clear();
}
