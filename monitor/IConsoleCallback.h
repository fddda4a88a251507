// IConsoleCallback: a listener of the console pages for the commands they leave to
// the application (snapshot, pal, ntsc, rec, stop, load, save). Every page is a
// dispatcher of these listeners (ConsoleCallback, ConsoleStateBase.h).
#pragma once

#include <string>

#include "monitor/CommandParameter.h"
#include "monitor/ConsoleLine.h"

class IConsoleCallback {
public:
    // The lower-cased command word and the words after it; returns the output lines.
    // Called on the thread that runs the command line (console input or telnet).
    virtual ConsoleLines ExecuteCommand(const std::string& command, CommandParameterList& parameters) = 0;

protected:
    ~IConsoleCallback() = default;
};
