/*
 * Fans one console command out to the registered listeners and collects their lines; the caller's
 * parameters come back empty, even without a listener.
 */
#include "monitor/ConsoleStateBase.h"

ConsoleLines ConsoleCallback::ExecuteCommand(const std::string& command, CommandParameterList& parameters)
{
    ConsoleLines lines;
    fanOut([&](IConsoleCallback* listener) {
        CommandParameterList own = parameters;
        ConsoleLines answer = listener->ExecuteCommand(command, own);
        lines.insert(lines.end(), answer.begin(), answer.end());
    });
    parameters.clear();
    return lines;
}
