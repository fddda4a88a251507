// Trace lines that come in a flood, two in turn so that none repeats the one before,
// take no more of standard output than its bound per second of each system, whether
// they reach it through the console's trace page or through the systems' own copy
// (the console off); the systems' log files still get every line. The genuine ROMs
// are needed (skipped without them).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicProgram.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "core/RepeatedLines.h"

namespace {

using namespace zarn::test;

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One of the flood's lines, "flood-A" or "flood-B" (a breakpoint's line says
// "Condition flood-A occured"), and not the command that set it; 0 for none.
char FloodLine(const std::string& line)
{
    const size_t at = line.find("flood-");
    if (at == std::string::npos || at + 6 >= line.size() || line.find("info \"") != std::string::npos)
        return 0;
    return line[at + 6];
}

// The C64's log files (in the working folder), in their order.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind("log-C64-", 0) == 0)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A flood line of the log ("I Global 0002692492 $C000 305 123: Condition flood-A
// occured") and the cycle it names.
struct Logged {
    char line;
    uint64_t cycle;
};

std::vector<Logged> LoggedLines(const std::filesystem::path& folder)
{
    std::vector<Logged> logged;
    for (const auto& file : LogFiles(folder))
        for (const std::string& line : Lines(ReadText(file)))
            if (const char flood = FloodLine(line)) {
                std::istringstream words(line);
                std::string level, module;
                uint64_t cycle = 0;
                words >> level >> module >> cycle;
                logged.push_back({flood, cycle});
            }
    return logged;
}

}  // namespace

// The program runs until the flood has filled a megabyte of the log and is then ended
// as a user would: the bound follows from the cycles the logged lines name, so the
// verdict holds at any speed of the machine (a script on a slow one starts late).
TEST(TraceFloodProgramTest, TwoLinesInTurnStayWithinTheBoundOnStandardOutputAndTheLogHasThemAll)
{
    for (const char* rom : GenuineRomFiles)
        if (sharedFile(rom).empty())
            GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
    const struct Case {
        const char* name;
        const char* console;
        std::string input;   // monitor lines on standard input
        std::string script;  // DefaultScript.as
    } cases[] = {
        // Two breakpoints on a loop of two jumps ($C000: JMP $C003, $C003: JMP $C000).
        {"breakpoints on the console's trace page", "yes",
         "bs 2 \"cpu.pc=$c000\" info \"flood-A\"\nbs 3 \"cpu.pc=$c003\" info \"flood-B\"\n", ""},
        {"a script with the console off", "no", "",
         "void OnFrameEnd()\n"
         "{\n"
         "    for (int i = 0; i < 3000; i++) { C64.LogInfo(\"flood-A\"); C64.LogInfo(\"flood-B\"); }\n"
         "}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path scratch = scratchDir();
        ProgramRun run = ScratchRun(scratch);
        const std::filesystem::path program = scratch / "loop.prg";
        WriteBytes(program, BasicProgram({"10 POKE 49152,76:POKE 49153,3:POKE 49154,192:"
                                          "POKE 49155,76:POKE 49156,0:POKE 49157,192:SYS 49152"}));
        run.input = scratch / "input.txt";
        std::ofstream(run.input, std::ios::binary) << c.input;
        if (!c.script.empty())
            std::ofstream(scratch / "DefaultScript.as", std::ios::binary) << c.script;
        run.arguments = {"-silent", "-con", c.console, "-l", program.string(), "-ar"};
        AddGenuineRomArguments(run.arguments);
        const int child = StartProgram(run);
        ASSERT_GT(child, 0);
        const bool flooded = WaitUntil([&] {
            uintmax_t bytes = 0;
            for (const auto& file : LogFiles(scratch))
                bytes += std::filesystem::file_size(file);
            return bytes >= 1024 * 1024;
        });
        kill(child, SIGTERM);
        const ProgramResult result = WaitProgram(run, child);
        ASSERT_TRUE(flooded) << result.output.substr(0, 4096);
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4096);

        // The log has every line: the two in turn, none left out.
        const std::vector<Logged> logged = LoggedLines(scratch);
        ASSERT_GT(logged.size(), 2 * LineBound::LinesPerSecond);
        for (size_t i = 0; i < logged.size(); ++i)
            if (logged[i].line != (i % 2 == 0 ? 'A' : 'B')) {
                ADD_FAILURE() << "line " << i << " of the log is " << logged[i].line;
                break;
            }

        // What standard output took of them, the lines and the notes of lines kept
        // back, within the seconds their cycles span (one more for a second that
        // began before the flood).
        uint64_t shown = 0, notes = 0, hidden = 0;
        for (const std::string& line : Lines(result.output)) {
            if (FloodLine(line) != 0)
                ++shown;
            const size_t note = line.find(" lines not shown, too many in a second");
            if (note != std::string::npos) {
                ++notes;
                hidden += std::stoull(line.substr(line.rfind(' ', note - 1) + 1));
            }
        }
        const uint64_t seconds = (logged.back().cycle - logged.front().cycle) / LineBound::SecondCycles + 2;
        EXPECT_LE(shown + notes, seconds * (LineBound::LinesPerSecond + 1)) << result.output.substr(0, 4096);
        EXPECT_LE(shown + hidden, logged.size());
    }
}
