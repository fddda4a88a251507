// TelnetConsole: the monitor's command interpreter served to telnet clients on the
// loopback address. A client logs in to one system (C for the C64, 8 or 9 for a
// drive) with the password and then runs command lines in a ConsoleState of its
// own, with its own three assemblers; every logged-in client is told when any
// system breaks or continues.
//
// A session is remote (ConsoleRights): commands that need the local console (SET,
// GET, CALL, ECHO) and the application's commands answer that they are not
// available over telnet, host files are confined to the data folder, and Q, QUIT, X
// and EXIT (whole words only) end the session, never the program. Without a
// password the console does not listen at all.
//
// Threads: each client's commands run on its receive thread, concurrently with the
// local console and the emulation thread. The logins are guarded by a recursive
// mutex that is released before a command runs. Break and continue notices come on
// the emulation thread and are only queued per client, so the emulation never
// waits for a client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/Listeners.h"
#include "monitor/ConsoleRights.h"
#include "monitor/TelnetTCPClient.h"
#include "monitor/TelnetTCPServer.h"

class Computer;
class ConsoleState;
class DiscDrive1541;
class SystemBase;
class SystemClock;

class TelnetConsole final : public ITelnetCallback, public IDebugCallback {
public:
    static constexpr uint16_t DefaultPort = 23;

    // Listens on the bind address and port (0: any free port) at once; a failed
    // start (an empty password too) is logged with its reason and leaves a console
    // without clients. `fileFolder`: the only folder whose files a session may name.
    TelnetConsole(const std::string& bindAddress, const std::string& password, Computer* computer,
                  SystemClock* clock, DiscDrive1541* drive8, DiscDrive1541* drive9, uint16_t port = DefaultPort,
                  const std::string& fileFolder = {}, const TelnetLimits& limits = {});
    ~TelnetConsole();
    TelnetConsole(const TelnetConsole&) = delete;
    TelnetConsole& operator=(const TelnetConsole&) = delete;

    bool IsLoggedIn(TelnetTCPClient* client) override;
    TelnetLineResult ExecuteLine(TelnetTCPClient* client, const std::string& line) override;
    bool Login(TelnetTCPClient* client, const std::string& userName) override;
    bool Logout(TelnetTCPClient* client) override;

    void OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine, int32_t rasterCycle,
                      const char* pauseReason, const char* text) override;

    bool IsListening() const { return server_->IsRunning(); }
    // The port bound (0 when the start failed).
    uint16_t GetPort() const { return server_->IsRunning() ? server_->GetPort() : 0; }
    size_t GetClientCount() const { return server_->GetClientCount(); }
    // Connections waiting in line for a place.
    size_t GetWaitingCount() const { return server_->GetWaitingCount(); }
    // Connections whose password is being checked.
    int32_t GetLoginsInCheck() const { return server_->GetLoginsInCheck(); }

private:
    SystemBase* systemOf(int32_t index) const;

    Computer* computer_;
    SystemClock* clock_;
    DiscDrive1541* drive8_;
    DiscDrive1541* drive9_;
    const ConsoleRightsPtr rights_;

    std::recursive_mutex loginsLock_;
    std::map<TelnetTCPClient*, std::shared_ptr<ConsoleState>> logins_;

    std::unique_ptr<TelnetTCPServer> server_;
};
