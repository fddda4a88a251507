/*
 * Runs the lines typed over telnet as monitor commands and turns debug events into notices for
 * those logged in. Login ties a client pointer to a ConsoleState in logins_, ExecuteLine looks
 * that state up, runs the line and sends back the output, and Logout takes the entry out again.
 * Client threads and the thread that raises debug events share the map, so each access holds
 * loginsLock_. A client has to log in first: without an entry ExecuteLine runs nothing and returns
 * NotLoggedIn.
 */
#include "monitor/TelnetConsole.h"

#include "core/Log.h"
#include "core/MOS6502.h"
#include "core/String.h"
#include "core/SystemBase.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"
#include "monitor/MOS6502Assembler.h"

namespace {

// The values must stay consecutive: the loops count from C64System to Drive9System, and Login uses
// index - 1 as the assembler's slot. 0 stays free to mean no system.
enum SystemIndex : int32_t { C64System = 1, Drive8System = 2, Drive9System = 3 };

}  // namespace

TelnetConsole::TelnetConsole(const std::string& bindAddress, const std::string& password, Computer* computer,
                             SystemClock* clock, DiscDrive1541* drive8, DiscDrive1541* drive9, uint16_t port,
                             const std::string& fileFolder, const TelnetLimits& limits)
    : computer_(computer), clock_(clock), drive8_(drive8), drive9_(drive9), rights_(MakeRemoteRights(fileFolder))
{
    for (int32_t index = C64System; index <= Drive9System; ++index)
        if (SystemBase* system = systemOf(index))
            if (MOS6502* cpu = system->getCPU())
                cpu->addDebugCallback(this);
    // Made even if it is not started below, because the getters in the header use server_ without
    // a null check.
    server_ = std::make_unique<TelnetTCPServer>(this, limits);
    server_->SetPassword(password);
    // Without a password anyone who reaches the port would be let in; one of blanks
    // only is as good as none.
    if (password.find_first_not_of(" \t") == std::string::npos)
        LogText("TELNET", "Telnet server not started: no password is set\n");
    else if (server_->Start(bindAddress, port) == 0)
        LogFormat("TELNET", "Telnet server listening on %s port %u\n", bindAddress.c_str(),
                  static_cast<unsigned>(server_->GetPort()));
    else
        LogFormat("TELNET", "Telnet server could not listen on %s port %u: %s\n", bindAddress.c_str(),
                  static_cast<unsigned>(port), server_->GetStartError().c_str());
}

TelnetConsole::~TelnetConsole()
{
    for (int32_t index = C64System; index <= Drive9System; ++index)
        if (SystemBase* system = systemOf(index))
            if (MOS6502* cpu = system->getCPU())
                cpu->debugDispatcher.remove(this);
    // A client's destructor calls Logout, so the map and its mutex must outlive the clients;
    // members go only after this body has ended.
    server_->Stop();
    server_.reset();
}

SystemBase* TelnetConsole::systemOf(int32_t index) const
{
    switch (index) {
    case C64System: return computer_;
    case Drive8System: return drive8_;
    case Drive9System: return drive9_;
    default: return nullptr;
    }
}

bool TelnetConsole::IsLoggedIn(TelnetTCPClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(loginsLock_);
    return logins_.count(client) != 0;
}

bool TelnetConsole::Login(TelnetTCPClient* client, const std::string& userName)
{
    int32_t index = 0;
    if (userName == "C" || userName == "c")
        index = C64System;
    else if (userName == "8")
        index = Drive8System;
    else if (userName == "9")
        index = Drive9System;
    // The password was right by now, yet false still ends the connection: endOfLine passes it on.
    // "10" or an empty name ends here.
    if (index == 0) {
        client->ClearScreen();
        client->Send("Invalid User. Should be 'C', '8' or '9'.\n\r");
        return false;
    }
    // Each login has its own assemblers: its statements and next addresses are its own.
    std::shared_ptr<MOS6502Assembler> assemblers[3];
    // Drive 8 has index 2 and goes to slot 1. A system that was not given leaves its slot null.
    for (int32_t i = C64System; i <= Drive9System; ++i)
        if (SystemBase* system = systemOf(i))
            assemblers[i - 1] = std::make_shared<MOS6502Assembler>(system, system->getCPU());
    auto state = std::make_shared<ConsoleState>(index, computer_, clock_, drive8_, drive9_, assemblers[0],
                                                assemblers[1], assemblers[2], rights_);
    {
        // The state is built before the lock is taken, so a notice waits for no more than the map
        // insertion.
        std::lock_guard<std::recursive_mutex> lock(loginsLock_);
        logins_[client] = std::move(state);
    }
    client->ClearScreen();
    LogFormat("TELNET", "Client %s logged in to %s\n", client->GetPeerText().c_str(), GetSystemName(index));
    return true;
}

bool TelnetConsole::Logout(TelnetTCPClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(loginsLock_);
    // A client may call this twice, from SendBye and from its destructor; the second call erases
    // nothing and returns false.
    return logins_.erase(client) != 0;
}

TelnetLineResult TelnetConsole::ExecuteLine(TelnetTCPClient* client, const std::string& line)
{
    std::shared_ptr<ConsoleState> state;
    {
        std::lock_guard<std::recursive_mutex> lock(loginsLock_);
        auto it = logins_.find(client);
        if (it == logins_.end())
            return TelnetLineResult::NotLoggedIn;
        // The copied pointer keeps the state alive after the lock is released, even if the entry
        // is erased while the command runs.
        state = it->second;
    }
    std::vector<std::string> words;
    for (std::string& word : Split(line, ' '))
        if (!word.empty())
            words.push_back(std::move(word));
    // Over telnet these whole words end the session; the interpreter would stop the
    // program for every word starting with q or x.
    if (!words.empty()) {
        // Only the first word counts, in either case: "QUIT now" ends the session too.
        const std::string first = ToLower(words[0]);
        if (first == "q" || first == "quit" || first == "x" || first == "exit") {
            LogFormat("TELNET", "Client %s ended its session\n", client->GetPeerText().c_str());
            return TelnetLineResult::EndSession;
        }
    }

    // Gathered into one text, so that a notice from another thread cannot land between two lines
    // of the output.
    std::string text;
    for (const std::string& output : state->ExecuteCommand(nullptr, words))
        text += output + "\n\r";
    if (!text.empty())
        client->SendConsoleText(text);
    return TelnetLineResult::Done;
}

void TelnetConsole::OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t, int32_t,
                                 const char* pauseReason, const char* text)
{
    if (!owner)
        return;
    // State 0 reads "Break", any other value "Continue". The mask keeps the address to four
    // digits: a pc of -1 prints as FFFF.
    const std::string notice =
        FormatString("%s: %s %s at %04X: %s\n\r", owner->getSystemName().c_str(), pauseReason ? pauseReason : "",
                     state == 0 ? "Break" : "Continue", static_cast<uint32_t>(pc) & 0xFFFF, text ? text : "");
    // Held over the whole loop: a client's destructor must get through Logout, which takes this
    // lock, so no pointer in the map dies meanwhile.
    std::lock_guard<std::recursive_mutex> lock(loginsLock_);
    for (auto& login : logins_)
        login.first->SendConsoleTextQueued(notice);
}
