// RepeatedLines: keeps a run of identical trace lines from flooding an output that
// nothing bounds (standard output redirected to a file). The first line of a run is
// written; its repeats are only counted and said at 10, 100, 1000, ... repeats, and
// once more with their total when another line ends the run. A program that loops on
// one traced instruction (a BRK loop prints "Executing Break" tens of thousands of
// times a second) so writes a few lines an hour instead of megabytes a second.
//
// The caller passes each line without what changes from one repeat to the next (the
// cycle and the addresses) and keeps its own lock.
//
// LineBound: keeps any flood from such an output, whatever its lines (two lines in
// turn are no repeats): a system's lines take at most LinesPerSecond lines of it per
// second, and the lines beyond are counted and said with the next line written. The
// second ends once both a second of the system's own time (its cycles) and a second of
// real time have passed: a machine slower than real time, or one in warp, gets no more
// room than a second of either gives it; and no span of one second of real time gets
// more than LinesPerSecond lines, the notes included. The system's log file still has
// every line.
#pragma once

#include <array>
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

class LineBound {
public:
    static constexpr uint64_t LinesPerSecond = 1000;
    // A second of the C64 and of the 1541 (both run at about 1 MHz).
    static constexpr uint64_t SecondCycles = 1000000;
    static constexpr uint64_t SecondMs = 1000;

    struct Step {
        // The lines not written since the last one that was, to be said before this
        // one (0: nothing left unsaid). The note is a line of the output too.
        uint64_t sayHidden = 0;
        // Write the line; else it is only counted.
        bool write = true;
    };

    // One line to write at the system's cycle and the real time in milliseconds (any
    // clock that does not go back). A cycle behind the second's start (the machine
    // was reset or a snapshot loaded) counts as a second passed. Whatever the two
    // clocks do, no span of SecondMs real time gets more than LinesPerSecond lines,
    // notes included: a second of the system that ends just after the last one's
    // lines were written, or a burst at the end of one second and the start of the
    // next, waits for the real time it needs.
    Step Next(uint64_t cycle, uint64_t nowMs)
    {
        Step step;
        if (!started_ || (cycle - startCycle_ >= SecondCycles && nowMs - startMs_ >= SecondMs)) {
            started_ = true;
            startCycle_ = cycle;
            startMs_ = nowMs;
            written_ = 0;
        }
        const uint64_t lines = hidden_ != 0 ? 2 : 1;
        if (written_ < LinesPerSecond && hasRoom(nowMs, lines)) {
            ++written_;
            step.sayHidden = hidden_;
            hidden_ = 0;
            for (uint64_t i = 0; i < lines; ++i)
                take(nowMs);
            return step;
        }
        ++hidden_;
        step.write = false;
        return step;
    }

private:
    // Whether `lines` more lines fit in the real-time second that ends now: the line
    // written LinesPerSecond - lines + 1 lines ago is a second old or older.
    bool hasRoom(uint64_t nowMs, uint64_t lines) const
    {
        if (taken_ + lines <= LinesPerSecond)
            return true;
        // The lines kept are the ring's slots before next_, the oldest first; the one
        // that must be a second old is the lines-th oldest of the last LinesPerSecond.
        return nowMs - times_[(next_ + lines - 1) % LinesPerSecond] >= SecondMs;
    }
    void take(uint64_t nowMs)
    {
        times_[next_] = nowMs;
        next_ = (next_ + 1) % LinesPerSecond;
        if (taken_ < LinesPerSecond)
            ++taken_;
    }

    bool started_ = false;
    uint64_t startCycle_ = 0;
    uint64_t startMs_ = 0;
    uint64_t written_ = 0;  // lines written in this second
    uint64_t hidden_ = 0;   // lines only counted since the last one written
    // When the latest LinesPerSecond lines (notes included) were written: a ring,
    // next_ the slot of the oldest once it is full.
    std::array<uint64_t, LinesPerSecond> times_{};
    uint64_t next_ = 0;
    uint64_t taken_ = 0;
};

// The line that says how many lines a LineBound kept back.
inline std::string HiddenNote(uint64_t lines)
{
    return std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " not shown, too many in a second (the system's log file has every line)";
}

// What a repeat note appends to the repeated line: " (repeated 10 times)".
inline std::string RepeatNote(uint64_t repeats)
{
    return " (repeated " + std::to_string(repeats) + (repeats == 1 ? " time)" : " times)");
}
