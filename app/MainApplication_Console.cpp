// The monitor console of the application: opening it on standard input and output,
// closing it, the application's console words, and the systems' trace copy for
// standard output.
#include <chrono>
#include <unistd.h>

#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/Console.h"
#include "monitor/ConsoleLineScreen.h"
#include "monitor/ConsoleTerminalScreen.h"
#include "app/ConsoleText.h"
#include "platform/OutputQueue.h"

MainApplication::EchoStreams::~EchoStreams()
{
    for (FILE*& stream : streams)
        if (stream) {
            fclose(stream);
            stream = nullptr;
        }
}

void MainApplication::setTraceEcho(bool toStandardOutput)
{
    SystemBase* systems[3] = {computer_.get(), drive8_.get(), drive9_.get()};
    for (size_t i = 0; i < 3; ++i) {
        if (!systems[i])
            continue;
        FILE* target = nullptr;
        if (toStandardOutput && standardOutput_) {
            // One stream per system: each writes its line in three pieces under its
            // own lock, so the lines of two systems never mix within a stream.
            FILE*& stream = traceEcho_.streams[i];
            if (!stream)
                stream = standardOutput_->OpenLineStream();
            target = stream;
        } else if (toStandardOutput) {
            target = stdout;
        }
        systems[i]->getTrace().SetConsoleOutput(target);
    }
}

void MainApplication::RouteTraceEcho()
{
    setTraceEcho(!monitor_);
}

bool MainApplication::OpenConsole()
{
    OpenTelnet();
    if (monitor_)
        return true;
    if (!standardOutput_) {
        ownOutput_ = std::make_unique<zarn::platform::OutputQueue>(STDOUT_FILENO);
        standardOutput_ = ownOutput_.get();
    }
    monitor_ = std::make_unique<Console>(computer_.get(), clock_.get(), drive8_.get(), drive9_.get());
    // Registered before the input starts, so that a first line already finds the
    // application's words.
    for (int32_t page = 0; page < Console::PageCount; ++page)
        if (ConsoleStateBase* state = monitor_->GetPageState(page))
            state->add(this);
    // On a terminal the console is a full-screen window; anything else (a pipe, a
    // file) gets the line mode.
    standardOutput_->Flush(std::chrono::milliseconds(1000));
    // The window covers what was printed on the terminal before it: the failures and
    // telnet's notice are on its first page again. In line mode they are on standard
    // output already.
    ConsoleLines notes;
    for (const std::string& line : TakeConsoleErrors())
        notes.push_back(ErrorLine(line));
    if (!telnetNotice_.empty())
        notes.push_back(ErrorLine(telnetNotice_));
    monitor_->SetWelcomeNotes(std::move(notes));
    if (monitor_->Create(std::make_unique<ConsoleTerminalScreen>(STDIN_FILENO, STDOUT_FILENO))) {
        consoleWindow_ = true;
        SetConsoleTextToLogOnly(true);
    } else {
        monitor_->SetWelcomeNotes({});
        if (!monitor_->Create(std::make_unique<ConsoleLineScreen>(STDIN_FILENO, *standardOutput_))) {
            LogText("Startup", "Open Console failed: the console's input could not be started\n");
            monitor_.reset();
            return false;
        }
    }
    // The trace page carries every trace line now; the systems' own copy would
    // repeat the Info, Warning and Error lines.
    setTraceEcho(false);
    return true;
}

void MainApplication::CloseConsole()
{
    CloseTelnet();
    if (!monitor_)
        return;
    for (int32_t page = 0; page < Console::PageCount; ++page)
        if (ConsoleStateBase* state = monitor_->GetPageState(page))
            state->remove(this);
    monitor_->Close();
    monitor_.reset();
    if (consoleWindow_) {
        consoleWindow_ = false;
        SetConsoleTextToLogOnly(false);
    }
    setTraceEcho(true);
}

ConsoleLines MainApplication::ExecuteCommand(const std::string& command, CommandParameterList& parameters)
{
    return OnConsoleCommand(command, parameters);
}
