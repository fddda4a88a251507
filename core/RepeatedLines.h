// RepeatedLines: keeps a run of identical trace lines from flooding an output that
// nothing bounds (standard output redirected to a file). The first line of a run is
// written; its repeats are only counted and said at 10, 100, 1000, ... repeats, and
// once more with their total when another line ends the run. A program that loops on
// one traced instruction (a BRK loop prints "Executing Break" tens of thousands of
// times a second) so writes a few lines an hour instead of megabytes a second.
//
// The caller passes each line without what changes from one repeat to the next (the
// cycle and the addresses) and keeps its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class RepeatedLines {
public:
    struct Step {
        // The run this line ends: its number of repeats, to be said before the line
        // (0: nothing left unsaid).
        uint64_t endedRun = 0;
        // A new line: write it. Else it repeats the last one and is only counted.
        bool write = true;
        // A repeat to be said now, with the count so far (0: say nothing).
        uint64_t sayRepeats = 0;
    };

    Step Next(std::string_view line)
    {
        if (any_ && line == last_) {
            ++repeats_;
            if (repeats_ < nextSaid_)
                return {0, false, 0};
            said_ = repeats_;
            nextSaid_ *= 10;
            return {0, false, repeats_};
        }
        Step step;
        step.endedRun = repeats_ > said_ ? repeats_ : 0;
        last_.assign(line);
        any_ = true;
        repeats_ = said_ = 0;
        nextSaid_ = 10;
        return step;
    }

    // The repeats of the current run not said yet (when the output ends), 0 for none;
    // they count as said from now on.
    uint64_t TakeUnsaid()
    {
        const uint64_t unsaid = repeats_ > said_ ? repeats_ : 0;
        said_ = repeats_;
        return unsaid;
    }

private:
    std::string last_;
    bool any_ = false;
    uint64_t repeats_ = 0;
    uint64_t said_ = 0;
    uint64_t nextSaid_ = 10;
};

// What a repeat note appends to the repeated line: " (repeated 10 times)".
inline std::string RepeatNote(uint64_t repeats)
{
    return " (repeated " + std::to_string(repeats) + (repeats == 1 ? " time)" : " times)");
}
