// Run control: P, R, S, RE and SPEED. They only set the pause state, the step
// signal, the clock's stop cycle and speed and the reset requests; the emulation
// thread carries them out at its next chance.
#include "core/String.h"
#include "core/SystemBase.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"

namespace {

// Both limits are in percent. The error text in CmdSpeed spells them out as 1 and 500, so change
// them together.
constexpr int32_t MinSpeed = 1;
constexpr int32_t MaxSpeed = 500;

// Reads a cycle count; false with the lines to answer when it is not a positive number.
bool parseCycles(CommandParameterList& parameters, int64_t& cycles, ConsoleLines& lines)
{
    // Uses front(), so the caller must have made sure that a parameter is there.
    if (!ParseConsoleNumber64(parameters.front()->GetText(), cycles)) {
        AddNumberFormatHelp(lines, "cycles");
        return false;
    }
    // The callers cast the count to unsigned and add it to the current cycle; a negative one would
    // put the stop before the present cycle.
    if (cycles < 1) {
        lines.push_back(ErrorLine("Cycles has to be a positive value"));
        return false;
    }
    return true;
}

}  // namespace

// Without a parameter the system is paused at once. With a count it keeps running, and the clock
// is told the cycle to stop at: at cycle 1000000, "P 500" stops at 1000500.
ConsoleLines ConsoleState::CmdPause(CommandParameterList& parameters)
{
    const char* name = GetSystemName(GetSystemIndex());
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine(ConsoleFormat("Current system[%s] can not be paused", name))};
    if (parameters.empty()) {
        trace->SetPaused(true, "User");
        return {};
    }
    ConsoleLines lines;
    int64_t cycles = 0;
    if (!parseCycles(parameters, cycles, lines))
        return lines;
    // Tested after the count is read, so a malformed count is reported even while the system is
    // paused.
    if (trace->IsPaused())
        return {NoticeLine(ConsoleFormat("%s is already paused. Use command 'R'", name))};
    if (!clock_)
        return {};
    const uint64_t target = clock_->GetCycle() + static_cast<uint64_t>(cycles);
    clock_->SetPauseAtCycle(target);
    return {HeadingLine(ConsoleFormat("%s will pause at cycle %lld.", name, static_cast<long long>(target)))};
}

// Lifts the pause, with a count until that many cycles have passed. On a system that is already
// running, the count still sets a stop, with a notice that it may not be exact.
ConsoleLines ConsoleState::CmdRun(CommandParameterList& parameters)
{
    const char* name = GetSystemName(GetSystemIndex());
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine(ConsoleFormat("Current system[%s] can not be run", name))};
    ConsoleLines lines;
    if (!parameters.empty()) {
        int64_t cycles = 0;
        if (!parseCycles(parameters, cycles, lines))
            return lines;  // a paused system stays paused
        // Without a clock the count has been checked but has no effect, and the system simply
        // runs.
        if (clock_) {
            const uint64_t target = clock_->GetCycle() + static_cast<uint64_t>(cycles);
            if (trace->IsPaused())
                lines.push_back(
                    HeadingLine(ConsoleFormat("%s will stop at cycle %lld.", name, static_cast<long long>(target))));
            else
                lines.push_back(NoticeLine(ConsoleFormat("%s is currently running, cycle count may not be exact.", name)));
            // Set before the pause is lifted below. The other way round, the emulation thread
            // could run past a near target before it was known.
            clock_->SetPauseAtCycle(target);
        }
    }
    if (trace->IsPaused())
        trace->SetPaused(false, "User");
    return lines;
}

// Hands the step to the trace and returns without waiting for it, so the reply says nothing about
// where the system stands.
ConsoleLines ConsoleState::CmdStep()
{
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine(ConsoleFormat("Current system[%s] can not be stepped", GetSystemName(GetSystemIndex())))};
    trace->Step();
    return {};
}

// Reads all words before requesting anything, so one unknown word means that no system is reset.
// The words may come in any order: "RE H A" and "RE A H" both ask for a hard reset of everything.
ConsoleLines ConsoleState::CmdReset(CommandParameterList& parameters)
{
    const char* name = GetSystemName(GetSystemIndex());
    SystemBase* system = GetSystem();
    if (!system)
        return {ErrorLine(ConsoleFormat("Current system[%s] can not be reset", name))};
    bool all = false;
    bool hard = false;
    for (const CommandParameterPtr& parameter : parameters) {
        const std::string text = StripQuotes(parameter->GetText());
        const std::string word = ToUpper(text);
        if (word == "ALL" || word == "A") {
            all = true;
        } else if (word == "HARD" || word == "H") {
            hard = true;
        } else {
            ConsoleLines lines;
            AddInvalidFormatError(lines, text);
            AddUsageText(lines, "RE");
            return lines;
        }
    }
    if (!all) {
        system->requestReset(hard);
        return {NoticeLine(ConsoleFormat("%s Reset", name))};
    }
    ConsoleLines lines;
    const struct {
        SystemBase* system;
        const char* line;
    } systems[] = {{computer_, "C64 Reset"}, {drive8_, "1541-8 Reset"}, {drive9_, "1541-9 Reset"}};
    // Absent machines are skipped, so the reply names just those that were asked to reset.
    for (const auto& s : systems) {
        if (!s.system)
            continue;
        s.system->requestReset(hard);
        lines.push_back(NoticeLine(s.line));
    }
    return lines;
}

ConsoleLines ConsoleState::CmdSpeed(CommandParameterList& parameters)
{
    if (!clock_)
        return {};
    // Truncated to whole percent; the speed is kept as a binary fraction, so 29 % is
    // 28.99999... and needs a hair's breadth before the cut.
    if (parameters.empty())
        return {ConsoleFormat("%d %%", static_cast<int32_t>(static_cast<double>(clock_->GetSpeed()) * 100.0 + 1e-4))};
    int32_t speed = 0;
    ConsoleLines lines;
    if (!ParseConsoleNumber(parameters.front()->GetText(), speed)) {
        AddNumberFormatHelp(lines, "speed");
        return lines;
    }
    if (speed < MinSpeed || speed > MaxSpeed)
        return {ErrorLine(ConsoleFormat("Speed %d is invalid, must be from 1 to 500 (in percent)", speed))};
    // The clock takes a factor, not a percentage: 150 becomes 1.5.
    clock_->SetSpeed(static_cast<float>(speed) / 100.0f);
    return {};
}
