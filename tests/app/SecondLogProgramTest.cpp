// A second ZARN in the folder of a running one that cannot write a log of its own
// either: it says so naming its own log, runs without one to its end, and leaves the
// first one's log whole, also after the first has ended.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

using namespace zarn::test;

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the places where the text holds `part`.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Ends a program as a user would, once its emulation runs (a signal before that ends
// it at once, without its closing entries); it must end cleanly.
void EndProgram(const ProgramRun& run, int child)
{
    kill(child, SIGTERM);
    const ProgramResult result = WaitProgram(run, child);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace

TEST(SecondLogProgramTest, ASecondProgramWithoutALogNamesItsOwnAndLeavesTheFirstOnesWhole)
{
    const std::filesystem::path scratch = scratchDir();
    ProgramRun first = ScratchRun(scratch);
    first.arguments = {"-silent", "-con", "no"};
    ProgramRun second = first;
    second.output = scratch / "second-output.txt";
    // Its own name is a link to a file elsewhere: not written through.
    std::ofstream(scratch / "elsewhere.txt", std::ios::binary) << "not a log";
    std::filesystem::create_symlink(scratch / "elsewhere.txt", scratch / "ZARN-2.log");

    const int firstChild = StartProgram(first);
    ASSERT_GT(firstChild, 0);
    const std::string running = "CON: Init Keyboard and Mouse";
    if (!WaitUntil([&] { return ReadText(scratch / "ZARN.log").find(running) != std::string::npos; })) {
        kill(firstChild, SIGKILL);
        WaitProgram(first, firstChild);
        FAIL() << "the first program did not come up";
    }
    const int secondChild = StartProgram(second);
    ASSERT_GT(secondChild, 0);
    const auto secondRuns = [&] {
        return ReadText(second.output).find("Init Keyboard and Mouse\n") != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(secondRuns)) << ReadText(second.output);
    // The first ends while the second runs on; the second's closing entries come after.
    EndProgram(first, firstChild);
    EndProgram(second, secondChild);

    const std::string said = ReadText(second.output);
    EXPECT_NE(said.find("ZARN-2.log cannot be written (it is a symbolic link): this ZARN runs without a log\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("ZARN.log cannot be written"), std::string::npos) << said;
    const std::string log = ReadText(scratch / "ZARN.log");
    EXPECT_EQ(Count(log, running), 1u) << log;
    EXPECT_NE(log.find("CON: Closing Application\n"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "CON: Closing Application\n"), 1u) << "the first one's end only\n" << log;
    EXPECT_EQ(ReadText(scratch / "elsewhere.txt"), "not a log");
}
