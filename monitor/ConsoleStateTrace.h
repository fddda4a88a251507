// ConsoleStateTrace: the trace page (F5). It shows the trace lines of all systems as
// the console writes them; an empty line (or any key offered to it) holds the stream
// and the next one lets it run again. Lines that arrive while it is held are dropped.
#pragma once

#include "monitor/ConsoleStateBase.h"

class ConsoleStateTrace final : public ConsoleStateBase {
public:
    using ConsoleStateBase::ExecuteCommand;

    std::string HandleInputKey(Console* console, int32_t virtualKey, bool down) override;
    std::string GetPrompt() override { return {}; }
    ConsoleLines GetWelcomeText() override { return {}; }
    ConsoleLines ExecuteCommand(Console* console, const std::vector<std::string>& words) override;
};
