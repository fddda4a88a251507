// The telnet console of the application: made with the monitor console when the
// command line asks for it (-telnet), from the settings of section "Telnet", and
// ended with it.
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "monitor/TelnetConsole.h"

namespace {

// Only the loopback address: the monitor can change and stop the machine.
constexpr const char* TelnetBindAddress = "127.0.0.1";

}  // namespace

void MainApplication::OpenTelnet()
{
    if (telnet_)
        return;
    telnetNotice_.clear();
    auto flag = GetArgument(ArgumentKey::Telnet);
    if (!flag || !flag->GetBool())
        return;
    // No built-in password: one printed in the manual would protect nothing.
    std::string password;
    int32_t port = TelnetConsole::DefaultPort;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            if (const ConfigurationMap* section = settings_->FindMap("Telnet")) {
                section->GetWString("Password", password);
                section->GetInt("Port", port);
            }
    }
    if (port < 0 || port > 65535) {
        LogFormat("TELNET", "Port %d of section Telnet is not a port number: using %u\n", port,
                  static_cast<unsigned>(TelnetConsole::DefaultPort));
        port = TelnetConsole::DefaultPort;
    }
    if (password.find_first_not_of(" \t") == std::string::npos) {
        // Not set, empty or only blanks: anyone on this machine could log in (or guess
        // it at once). No telnet at all until the user sets one. Printed again on the monitor's page once it is open (its
        // window hides standard output); PrintConsoleText also copies it into the log.
        telnetNotice_ = "Telnet is off: the Password of section Telnet in ZARN.ini is empty";
        PrintConsoleText(telnetNotice_ + "\n", ConsoleWarning);
        return;
    }
    telnet_ = std::make_unique<TelnetConsole>(TelnetBindAddress, password, computer_.get(), clock_.get(),
                                              drive8_.get(), drive9_.get(), static_cast<uint16_t>(port), dataFolder_);
}

void MainApplication::CloseTelnet()
{
    telnet_.reset();
}
