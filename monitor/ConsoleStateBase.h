// ConsoleStateBase: the state behind one page of the monitor console (a command
// page, the trace page, the debugger page). The console routes a page's lines,
// keys and notices to it; the page answers with output lines.
//
// Every page is also the dispatcher of the application's console commands
// (ConsoleCallback): the application registers on each page and the page hands it
// the words it does not carry out itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CallbackDispatcher.h"
#include "monitor/IConsoleCallback.h"

class Console;
class SystemBase;

class ConsoleCallback : public CallbackDispatcher<IConsoleCallback>, public IConsoleCallback {
public:
    // Every listener in the set's order gets its own copy of the parameters; their
    // lines are joined. No listener: no lines. The listener mutex is held meanwhile.
    ConsoleLines ExecuteCommand(const std::string& command, CommandParameterList& parameters) override;

protected:
    ~ConsoleCallback() = default;
};

class ConsoleStateBase : public ConsoleCallback {
public:
    virtual ~ConsoleStateBase() = default;

    using ConsoleCallback::ExecuteCommand;

    // What a key the line editor does not handle puts on the input line (empty:
    // nothing).
    virtual std::string HandleInputKey(Console* console, int32_t virtualKey, bool down) = 0;
    virtual std::string GetPrompt() = 0;
    virtual ConsoleLines GetWelcomeText() = 0;
    // One command line as words (a leading prompt word removed). `console` is null
    // where the page serves a session without the console (telnet).
    virtual ConsoleLines ExecuteCommand(Console* console, const std::vector<std::string>& words) = 0;
    virtual bool HandleKey(Console* /*console*/, int32_t /*virtualKey*/, bool /*down*/) { return false; }
    virtual bool HandleChar(Console* /*console*/, uint32_t /*character*/) { return false; }
    virtual void Refresh(Console* /*console*/) {}
    // A pause (kind 0) or continue notice of a processor, as IDebugCallback gives it.
    virtual void OnBreak(Console* /*console*/, SystemBase* /*system*/, int32_t /*kind*/, int32_t /*address*/,
                         int32_t /*rasterLine*/, int32_t /*rasterCycle*/, const char* /*reason*/,
                         const char* /*detail*/)
    {
    }
};
