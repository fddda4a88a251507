#include "monitor/ConsoleStateTrace.h"

#include "core/String.h"
#include "monitor/Console.h"

std::string ConsoleStateTrace::HandleInputKey(Console* console, int32_t, bool)
{
    // Every key switches the hold silently and is left to the line editor.
    if (console)
        console->SetTraceHold(!console->IsTraceHold());
    return {};
}

ConsoleLines ConsoleStateTrace::ExecuteCommand(Console* console, const std::vector<std::string>& words)
{
    if (words.empty()) {
        if (!console)
            return {};
        const bool hold = !console->IsTraceHold();
        console->SetTraceHold(hold);
        return {NoticeLine(hold ? "Trace paused, 'Return' to continue" : "Trace run, 'Return' to pause")};
    }
    const std::string word = ToLower(words[0]);
    if (word[0] == '?' || word[0] == 'h')
        return {HeadingLine("Trace Console"), "Press 'Return' to hold tracing and 'Return' again to continue.",
                "Clear: Clears the console"};
    // "clear", "cls", "c64": the page in view (this one) blank, cursor top left.
    if (word[0] == 'c' && console)
        console->ClearPage(console->GetCurrentPage());
    return {};
}
