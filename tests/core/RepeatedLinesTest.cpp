// What keeps trace lines from flooding standard output: runs of one line counted, and
// a bound on a system's lines per second whatever they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RepeatedLines.h"

namespace {

// The lines an output gets for these trace lines, written the way the echo writes them.
std::vector<std::string> Written(const std::vector<std::string>& lines)
{
    RepeatedLines repeats;
    std::vector<std::string> out;
    std::string run;
    for (const std::string& line : lines) {
        const RepeatedLines::Step step = repeats.Next(line);
        if (step.endedRun != 0)
            out.push_back(run + RepeatNote(step.endedRun));
        if (step.write) {
            run = line;
            out.push_back(line);
        } else if (step.sayRepeats != 0) {
            out.push_back(line + RepeatNote(step.sayRepeats));
        }
    }
    return out;
}

std::vector<std::string> Times(const std::string& line, int n)
{
    return std::vector<std::string>(static_cast<size_t>(n), line);
}

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

TEST(RepeatedLines, ARunIsWrittenOnceAndItsRepeatsSaidAtPowersOfTenAndAtItsEnd)
{
    const struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> written;
    } cases[] = {
        {"two lines in turn repeat nothing", {"A", "B", "A", "B"}, {"A", "B", "A", "B"}},
        {"one repeat", Then(Times("A", 2), {"B"}), {"A", "A (repeated 1 time)", "B"}},
        {"nine repeats", Then(Times("A", 10), {"B"}), {"A", "A (repeated 9 times)", "B"}},
        // Said at 10 and ended there: nothing is left to say when the run ends.
        {"a run that ends at a said count", Then(Times("A", 11), {"B"}), {"A", "A (repeated 10 times)", "B"}},
        {"one past a said count", Then(Times("A", 12), {"B"}),
         {"A", "A (repeated 10 times)", "A (repeated 11 times)", "B"}},
        {"a hundred", Then(Times("A", 101), {"B"}), {"A", "A (repeated 10 times)", "A (repeated 100 times)", "B"}},
        // The next run counts from the start again.
        {"runs after runs", Then(Then(Times("A", 11), Times("B", 11)), {"A"}),
         {"A", "A (repeated 10 times)", "B", "B (repeated 10 times)", "A"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.lines), c.written) << c.name;
}

// A flood within one second: the first LinesPerSecond lines are written, the rest
// counted and said with the first line of the next second, which the flood's lines
// then share again.
TEST(LineBound, LinesBeyondTheBoundAreCountedAndSaidWithTheNextSecondsFirstLine)
{
    LineBound bound;
    constexpr uint64_t Flood = LineBound::LinesPerSecond + 500;
    uint64_t written = 0;
    for (uint64_t i = 0; i < Flood; ++i) {
        const LineBound::Step step = bound.Next(i * 3, i / 100);
        EXPECT_EQ(step.sayHidden, 0u);
        written += step.write ? 1 : 0;
    }
    EXPECT_EQ(written, LineBound::LinesPerSecond);

    // A second after the flood's last line: the note takes a line of the new second.
    const uint64_t nextMs = (Flood - 1) / 100 + LineBound::SecondMs;
    const LineBound::Step next = bound.Next(LineBound::SecondCycles, nextMs);
    EXPECT_TRUE(next.write);
    EXPECT_EQ(next.sayHidden, 500u);
    for (uint64_t i = 1; i < LineBound::LinesPerSecond - 1; ++i)
        EXPECT_TRUE(bound.Next(LineBound::SecondCycles + i, nextMs).write);
    EXPECT_FALSE(bound.Next(LineBound::SecondCycles + LineBound::LinesPerSecond, nextMs).write);
}

// A second ends when a second of both the system's cycles and real time has passed:
// in warp the cycles run ahead, on a slow machine real time does, and neither alone
// makes room for more lines.
TEST(LineBound, ASecondEndsOnlyWhenBothItsCyclesAndItsRealTimeHavePassed)
{
    constexpr uint64_t Start = 5 * LineBound::SecondCycles, StartMs = 70000;
    const struct Case {
        const char* name;
        uint64_t cycle;
        uint64_t ms;
        bool renewed;
    } cases[] = {
        {"both", Start + LineBound::SecondCycles, StartMs + LineBound::SecondMs, true},
        {"cycles only (warp)", Start + 20 * LineBound::SecondCycles, StartMs + LineBound::SecondMs - 1, false},
        {"real time only (a slow machine)", Start + LineBound::SecondCycles - 1, StartMs + 20 * LineBound::SecondMs,
         false},
        {"the cycles went back (a reset) and a second passed", 100, StartMs + LineBound::SecondMs, true},
        {"the cycles went back within the second", 100, StartMs + LineBound::SecondMs - 1, false},
    };
    for (const Case& c : cases) {
        LineBound bound;
        for (uint64_t i = 0; i <= LineBound::LinesPerSecond; ++i)
            bound.Next(Start, StartMs);
        const LineBound::Step step = bound.Next(c.cycle, c.ms);
        EXPECT_EQ(step.write, c.renewed) << c.name;
        EXPECT_EQ(step.sayHidden, c.renewed ? 1u : 0u) << c.name;
    }
}

// Whatever the system's cycles and real time do, no span of one second of real time
// (measured on the clock the bound is given) carries more than LinesPerSecond lines,
// notes included, and every line kept back is said once more lines are written. (A
// second of the system that began just after a burst at the end of the last one let
// both bursts through together.)
TEST(LineBound, NoSecondOfRealTimeCarriesMoreThanTheBound)
{
    struct Burst {
        uint64_t ms, cycle, lines;  // lines at one time, one cycle apart
    };
    std::vector<Burst> steady;  // 30 lines every 10 ms for 5 s at the machine's pace
    for (uint64_t ms = 0; ms < 5000; ms += 10)
        steady.push_back({ms, ms * 1000, 30});
    const struct Case {
        const char* name;
        std::vector<Burst> bursts;
    } cases[] = {
        {"two silent seconds of a slow machine, then the end of its second and the next",
         {{0, 0, 1}, {2000, 998000, 1500}, {2001, 1000000, 1500}, {2500, 1200000, 1500}}},
        {"warp: the end of one second and the next", {{0, 0, 1}, {999, 50000000, 1500}, {1000, 51000000, 1500}}},
        {"the cycles went back (a reset)", {{0, 5000000, 1500}, {1000, 100, 1500}, {1500, 200, 1500}}},
        {"a steady flood", steady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineBound bound;
        std::vector<uint64_t> shown;  // the real time of each line written, notes included
        uint64_t total = 0, said = 0;
        const auto line = [&](uint64_t cycle, uint64_t ms) {
            ++total;
            const LineBound::Step step = bound.Next(cycle, ms);
            if (step.sayHidden != 0)
                shown.push_back(ms);
            if (step.write)
                shown.push_back(ms);
            said += step.sayHidden + (step.write ? 1 : 0);
        };
        for (const Burst& burst : c.bursts)
            for (uint64_t i = 0; i < burst.lines; ++i)
                line(burst.cycle + i, burst.ms);
        const Burst& last = c.bursts.back();
        line(last.cycle + 10 * LineBound::SecondCycles, last.ms + 10 * LineBound::SecondMs);  // says the rest
        EXPECT_EQ(said, total) << "every line kept back is said";
        for (size_t first = 0, end = 0; first < shown.size(); ++first) {
            while (end < shown.size() && shown[end] < shown[first] + LineBound::SecondMs)
                ++end;
            ASSERT_LE(end - first, LineBound::LinesPerSecond) << "in the second from " << shown[first] << " ms";
        }
    }
}
