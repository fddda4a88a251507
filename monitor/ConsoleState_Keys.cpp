// KEYS (typing a text into the C64) and the collection commands CC and CW.
#include <cctype>
#include <chrono>
#include <thread>

#include "core/String.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"
#include "monitor/MachineAccess.h"

namespace {

constexpr size_t MaxTypedCharacters = 254;
constexpr int32_t WaitLooks = 100;
constexpr std::chrono::milliseconds WaitInterval{50};

// Turns every '%' followed by two hexadecimal digits into the byte of that value;
// a '%' without them stays as it is. False when more than `limit` characters result.
bool decodeEscapes(const std::string& text, size_t limit, std::string& decoded)
{
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            c = static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        if (decoded.size() == limit)
            return false;
        decoded += c;
    }
    return true;
}

}  // namespace

ConsoleLines ConsoleState::CmdKeys(CommandParameterList& parameters)
{
    ConsoleLines lines;
    if (parameters.empty()) {
        lines.push_back(ErrorLine("Missing parameter <Keys>"));
        AddUsageText(lines, "KEYS");
        return lines;
    }
    const std::string text = StripQuotes(parameters.front()->GetText());
    parameters.pop_front();
    bool wait = false;
    for (const CommandParameterPtr& parameter : parameters) {
        const std::string word = ToLower(StripQuotes(parameter->GetText()));
        if (word == "wait" || (!word.empty() && word[0] == 'w'))
            wait = true;
    }
    parameters.clear();

    std::string decoded;
    if (!decodeEscapes(text, MaxTypedCharacters, decoded)) {
        lines.push_back(ErrorLine("Unable to convert text to keys"));
        return lines;
    }
    if (wait && computer_ && computer_->getTrace().IsPaused()) {
        lines.push_back(NoticeLine("Computer is paused, wait option will be ignored"));
        wait = false;
    }
    // A breakpoint's DO line runs on the emulation thread, and a thread that holds
    // the machine keeps it from typing: waiting there would wait for nothing.
    if (onEmulationThread() || MachineAccess::HeldByThisThread())
        wait = false;
    if (!computer_)
        return lines;
    computer_->typeText(decoded.c_str());
    for (int32_t look = 0; wait && look < WaitLooks; ++look) {
        if (!computer_->getKeyboard().isTyping())
            break;
        if (look + 1 < WaitLooks)
            std::this_thread::sleep_for(WaitInterval);
    }
    return lines;
}

ConsoleLines ConsoleState::CmdCollectClear()
{
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine(
            ConsoleFormat("The current system[%s] can not have collections", GetSystemName(GetSystemIndex())))};
    trace->ClearCollection();
    return {};
}

ConsoleLines ConsoleState::CmdCollectWrite()
{
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine(
            ConsoleFormat("The current system[%s] can not have collections", GetSystemName(GetSystemIndex())))};
    if (!trace->WriteCollectLog())
        return {ErrorLine("The collection file could not be written")};
    return {};
}
