// The monitor console as a full-screen window on a terminal: the zarn program runs
// in a pane of a private tmux server (132 x 50), keys go in with send-keys and the
// screen comes back with capture-pane, polled with a time-out. The genuine ROMs are
// needed (skipped without them).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "TmuxServer.h"

namespace {

using namespace std::chrono_literals;
using namespace zarn::test;

std::vector<std::string> lines(const std::string& screen)
{
    std::vector<std::string> all;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        all.push_back(line);
    }
    return all;
}

// The debugger page as tmux shows it. A code line is five cells of marks, then
// " $XXXX " and the statement; the line cursor has a blue background.
std::string withoutEscapes(const std::string& text)
{
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, sgr, "");
}

int hexAfter(const std::string& screen, const std::string& tag)
{
    const size_t at = screen.find(tag);
    return at == std::string::npos ? -1 : std::stoi(screen.substr(at + tag.size(), 4), nullptr, 16);
}

int codeLineAddress(const std::string& line)
{
    if (line.size() < 11 || line.compare(5, 2, " $") != 0 || line.find("MEMORY") != std::string::npos)
        return -1;
    return std::stoi(line.substr(7, 4), nullptr, 16);
}

// The code line whose marks hold `mark` ("->" for the PC), with its escapes.
std::string markedLine(const std::string& escaped, const std::string& mark)
{
    for (const std::string& line : lines(escaped)) {
        const std::string plain = withoutEscapes(line);
        if (codeLineAddress(plain) >= 0 && plain.substr(0, 5).find(mark) != std::string::npos)
            return line;
    }
    return {};
}

int cursorAddress(const std::string& escaped)
{
    for (const std::string& line : lines(escaped))
        if (line.find("[44m") != std::string::npos || line.find(";44m") != std::string::npos)
            return codeLineAddress(withoutEscapes(line));
    return -1;
}

std::string codeLine(const std::string& escaped, int address)
{
    for (const std::string& line : lines(escaped))
        if (codeLineAddress(withoutEscapes(line)) == address)
            return line;
    return {};
}

class ConsoleWindowTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* rom : GenuineRomFiles)
            if (sharedFile(rom).empty())
                GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
        if (!haveTmux())
            GTEST_SKIP() << "tmux is not installed (tools/deps.sh installs it)";
        scratch_ = scratchDir();
        writeScript("unset DISPLAY WAYLAND_DISPLAY", "-silent");
    }

    // The pane runs a plain shell; the script records zarn's process id and becomes
    // zarn, so that the shell is back when zarn ends. `display` is the shell line that
    // sets the display, `options` further options.
    void writeScript(const std::string& display, const std::string& options)
    {
        const ProgramRun run = ScratchRun(scratch_);
        script_ = scratch_ / "zarn.sh";
        std::ofstream out(script_);
        out << "#!/bin/sh\ncd '" << scratch_.string() << "'\n"
            << "echo $$ > zarn.pid\n"
            << "export HOME='" << run.home.string() << "' ALSOFT_DRIVERS=null\n"
            << display << "\n"
            << "exec '" << run.program.string() << "' -con yes " << options;
        for (size_t i = 0; i < std::size(GenuineRomFiles); ++i)
            out << " " << GenuineRomOptions[i] << " '" << sharedFile(GenuineRomFiles[i]).string() << "'";
        out << "\n";
        out.close();
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }

    // Runs the script in the pane and waits for the welcome page in `screen`. The
    // program ends with the test program too, should a hung one not end when the tmux
    // server hangs up its pane; the result is its process group, to forget once it has
    // ended (0: none was taken).
    pid_t startZarn(Tmux& tmux, std::string& screen)
    {
        tmux.Start("sh", 132, 50);
        tmux.Text(script_.string());
        tmux.Keys({"Enter"});
        if (!tmux.WaitForText("Enter 'help' to see all available commands now...", &screen))
            return 0;
        const pid_t group = getpgid(zarnPid());
        if (group <= 0 || group == getpgrp())
            return 0;
        EndProcessGroupWithTestProgram(group);
        return group;
    }

    pid_t zarnPid()
    {
        std::ifstream in(scratch_ / "zarn.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    std::filesystem::path scratch_;
    std::filesystem::path script_;
};

TEST_F(ConsoleWindowTmux, PagesCommandsKeysAndTheDebuggerThenSigtermRestoresTheTerminal)
{
    Tmux tmux;
    std::string screen;
    const pid_t zarnGroup = startZarn(tmux, screen);
    // The welcome page.
    ASSERT_NE(screen.find("Enter 'help' to see all available commands now..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nH>"), std::string::npos) << screen;

    // F2: the C64 page.
    tmux.Keys({"F2"});
    ASSERT_TRUE(tmux.WaitForText("Commodore 64 Console", &screen)) << screen;
    EXPECT_EQ(lines(screen)[1], "C>");
    ASSERT_TRUE(tmux.WaitFor([&](const std::string&) { return tmux.Title().find("ZARN64 Console - C64") == 0; }));

    tmux.Text("ms $c000 1 2");
    tmux.Keys({"Enter"});
    tmux.Text("ml ram $c000 2");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("C> ms $c000  $01 $02", &screen)) << screen;

    // A row addressed to drive 9 runs there; the next prompt is the C64's again.
    tmux.Keys({"BSpace", "BSpace", "BSpace"});
    tmux.Text("9> speed");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("\n100 %", &screen)) << screen;
    {
        const std::vector<std::string> rows = lines(screen);
        size_t i = 0;
        while (i < rows.size() && rows[i] != "9> speed")
            ++i;
        ASSERT_LT(i + 2, rows.size()) << screen;
        EXPECT_EQ(rows[i + 1], "100 %");
        EXPECT_EQ(rows[i + 2], "C>");
    }

    // Error lines are bright red.
    tmux.Text("speed 999");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor(
        [](const std::string& s) {
            return s.find("\x1b[91mSpeed 999 is invalid") != std::string::npos ||
                   s.find("\x1b[91;40mSpeed 999 is invalid") != std::string::npos ||
                   s.find("\x1b[91m\x1b[40mSpeed 999 is invalid") != std::string::npos;
        },
        &screen, true))
        << screen;

    // F7 puts its property on the row.
    tmux.Text("set F7 \"ml ram $0400\"");
    tmux.Keys({"Enter"});
    tmux.Keys({"F7"});
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return s.find("\nml ram $0400") != std::string::npos; },
                             &screen))
        << screen;
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("C> ms $0400", &screen)) << screen;

    // F5: trace lines; "clear" blanks the page (the five letters switch the hold
    // five times: it ends held, so no new line arrives).
    tmux.Keys({"F5"});
    ASSERT_TRUE(tmux.WaitForText(" Info    ", &screen)) << screen;
    tmux.Text("clear");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return s.find_first_not_of(" \n") == std::string::npos; },
                             &screen))
        << screen;

    // F6: the three panes; Tab to the disassembly, Space pauses.
    tmux.Keys({"F6"});
    ASSERT_TRUE(tmux.WaitFor(
        [](const std::string& s) {
            return s.find("DISASSEMBLY") != std::string::npos && s.find("\nMEMORY") != std::string::npos &&
                   s.find("\nMENU") != std::string::npos && s.find(">>> Running >>>") != std::string::npos;
        },
        &screen))
        << screen;
    tmux.Keys({"Tab", "Space"});
    ASSERT_TRUE(tmux.WaitForText(" *** Pause ***", &screen)) << screen;
    ASSERT_TRUE(tmux.WaitForText("->    $", &screen)) << screen;
    const size_t at = screen.find("->    $");
    const int pc = std::stoi(screen.substr(at + 7, 4), nullptr, 16);

    // B marks the cursor's line; BL on the C64 page lists the breakpoint.
    tmux.Keys({"b"});
    ASSERT_TRUE(tmux.WaitForText("*->   $", &screen)) << screen;
    tmux.Keys({"F2"});
    tmux.Text("bl");
    tmux.Keys({"Enter"});
    char expected[96];
    snprintf(expected, sizeof expected, "C> BS %d \"CPU.PC = %d\" BREAK SILENT", 65536 + pc, pc);
    ASSERT_TRUE(tmux.WaitForText(expected, &screen)) << expected << "\n" << screen;

    // SIGTERM: the program ends and the terminal is as it was.
    const pid_t pid = zarnPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Gone, and reaped by the shell.
    const bool ended = zarn::test::WaitUntil([&] { return kill(pid, 0) != 0; });
    ASSERT_TRUE(ended) << "zarn did not end after SIGTERM";
    if (zarnGroup > 0)
        ForgetProcessGroup(zarnGroup);
    tmux.Text("stty -a; echo stty-done");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return s.find("\nstty-done") != std::string::npos; },
                             &screen))
        << screen;
    EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" echo "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" *** Pause *** "), std::string::npos) << "still the alternate screen";
}

// The debugger page (F6) keeps every key of its table while the C64 is paused: by
// Space on the page, from the C64 page and by a breakpoint. The page starts in the
// MENU pane with the focus on Stop; a pause dims Stop and moves the focus to Step.
TEST_F(ConsoleWindowTmux, TheDebuggerPageKeepsItsKeysWhileTheC64IsPaused)
{
    Tmux tmux;
    std::string screen;
    const pid_t zarnGroup = startZarn(tmux, screen);
    ASSERT_NE(screen.find("Enter 'help' to see all available commands now..."), std::string::npos) << screen;
    const auto wait = [&](const std::function<bool(const std::string&)>& check) {
        return WaitUntil([&] {
            screen = tmux.Screen(true);
            return check(screen);
        });
    };
    const auto shows = [](const std::string& text) {
        return [text](const std::string& s) { return withoutEscapes(s).find(text) != std::string::npos; };
    };
    const auto paused = [](const std::string& s) {
        return withoutEscapes(s).find(" *** Pause *** ") != std::string::npos && !markedLine(s, "->").empty();
    };
    const auto pcOf = [](const std::string& s) { return hexAfter(withoutEscapes(s), "PC[$"); };

    tmux.Keys({"F6"});
    ASSERT_TRUE(wait(shows(">>> Running >>>"))) << screen;
    tmux.Keys({"Space"});  // the focused Stop button
    ASSERT_TRUE(wait(paused)) << screen;
    int pc = pcOf(screen);
    tmux.Keys({"Enter"});  // the focus is on Step now
    ASSERT_TRUE(wait([&](const std::string& s) { return paused(s) && pcOf(s) != pc; })) << screen;
    // The terminal sends no release: the help stays up until the next key.
    tmux.Keys({"h"});
    ASSERT_TRUE(wait(shows("Return     Single Stelp"))) << screen;
    tmux.Keys({"Tab"});  // to the DISASSEMBLY pane
    ASSERT_TRUE(wait([](const std::string& s) { return withoutEscapes(s).find("Single Stelp") == std::string::npos; }))
        << screen;

    // The keys of the DISASSEMBLY pane and Tab through the other two, the C64 paused.
    const auto keys = [&](const char* how) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(wait(paused)) << screen;
        pc = pcOf(screen);
        EXPECT_EQ(codeLineAddress(withoutEscapes(markedLine(screen, "->"))), pc) << screen;
        EXPECT_EQ(cursorAddress(screen), pc) << screen;
        // H, then Return: one step, the help covered.
        tmux.Keys({"h"});
        ASSERT_TRUE(wait(shows("Single Stelp"))) << screen;
        tmux.Keys({"Enter"});
        ASSERT_TRUE(wait([&](const std::string& s) {
            const std::string mark = withoutEscapes(markedLine(s, "->"));
            return paused(s) && pcOf(s) != pc && codeLineAddress(mark) == pcOf(s) && cursorAddress(s) == pcOf(s) &&
                   withoutEscapes(s).find("Single Stelp") == std::string::npos;
        })) << screen;
        pc = pcOf(screen);
        // Down, Up, and Left back to the PC.
        tmux.Keys({"Down"});
        ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) > pc; })) << screen;
        const int next = cursorAddress(screen);
        tmux.Keys({"Up"});
        ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) == pc; })) << screen;
        tmux.Keys({"Down"});
        ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) == next; })) << screen;
        tmux.Keys({"Left"});
        ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) == pc; })) << screen;
        // B and I: added (bright), disabled (dark), removed.
        const auto marked = [&](const std::string& s, const char* mark, const char* colour) {
            const std::string line = codeLine(s, pc);
            return withoutEscapes(line).substr(0, 5).find(mark) != std::string::npos &&
                   (colour == nullptr || line.find(colour) != std::string::npos);
        };
        struct Marker {
            const char* key;
            const char* mark;
            const char* bright;
            const char* dark;
        };
        for (const Marker& m : {Marker{"b", "*", "[91m", "[31m"}, Marker{"i", "!", "[93m", "[33m"}}) {
            const char* key = m.key;
            const char* mark = m.mark;
            const char* bright = m.bright;
            const char* dark = m.dark;
            tmux.Keys({key});
            ASSERT_TRUE(wait([&](const std::string& s) { return marked(s, mark, bright); })) << screen;
            tmux.Keys({key});
            ASSERT_TRUE(wait([&](const std::string& s) { return marked(s, mark, dark); })) << screen;
            tmux.Keys({key});
            ASSERT_TRUE(wait([&](const std::string& s) { return !codeLine(s, pc).empty() && !marked(s, mark, nullptr); }))
                << screen;
        }
        // Space runs and pauses.
        tmux.Keys({"Space"});
        ASSERT_TRUE(wait(shows(">>> Running >>>"))) << screen;
        tmux.Keys({"Space"});
        ASSERT_TRUE(wait(paused)) << screen;
        // Tab to MEMORY: Down moves the byte cursor by a line.
        tmux.Keys({"Tab"});
        const int memory = hexAfter(withoutEscapes(screen), "Memory[$");
        tmux.Keys({"Down"});
        ASSERT_TRUE(wait([&](const std::string& s) {
            return hexAfter(withoutEscapes(s), "Memory[$") == ((memory + 16) & 0xFFFF);
        })) << screen;
        // Tab to MENU: Return presses Step; Tab back to the code.
        pc = pcOf(screen);
        tmux.Keys({"Tab", "Enter"});
        ASSERT_TRUE(wait([&](const std::string& s) { return paused(s) && pcOf(s) != pc; })) << screen;
        tmux.Keys({"Tab"});
    };
    keys("paused by Space");
    if (HasFatalFailure())
        return;

    tmux.Keys({"Space"});  // Run
    ASSERT_TRUE(wait(shows(">>> Running >>>"))) << screen;
    tmux.Keys({"F2"});
    ASSERT_TRUE(wait(shows("Commodore 64 Console"))) << screen;
    tmux.Text("p");
    tmux.Keys({"Enter", "F6"});
    keys("paused from the C64 page");
    if (HasFatalFailure())
        return;

    // The KERNAL's wait for a key loops through $E5D4 (BEQ $E5CD); the breakpoint
    // fires once.
    tmux.Keys({"F2"});
    tmux.Text("bs 1 cpu.pc=$e5d4 break once");
    tmux.Keys({"Enter", "F6"});
    ASSERT_TRUE(wait(paused)) << screen;
    tmux.Keys({"Space"});  // Run, until the breakpoint
    ASSERT_TRUE(wait([&](const std::string& s) { return paused(s) && pcOf(s) == 0xE5D4; })) << screen;
    // Right follows the branch, Left comes back.
    tmux.Keys({"Right"});
    ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) == 0xE5CD; })) << screen;
    tmux.Keys({"Left"});
    ASSERT_TRUE(wait([&](const std::string& s) { return cursorAddress(s) == 0xE5D4; })) << screen;
    keys("paused by a breakpoint");

    const pid_t pid = zarnPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; })) << "zarn did not end after SIGTERM";
    if (zarnGroup > 0)
        ForgetProcessGroup(zarnGroup);
}

// In the window a load answers on the page where it was typed, a snapshot's
// success and a failure alike (the loaders' lines on standard output would stay
// hidden behind the window).
TEST_F(ConsoleWindowTmux, ALoadAnswersOnThePage)
{
    Tmux tmux;
    tmux.Start("sh", 132, 50);
    tmux.Text(script_.string());
    tmux.Keys({"Enter"});
    std::string screen;
    ASSERT_TRUE(tmux.WaitForText("Enter 'help' to see all available commands now...", &screen)) << screen;
    tmux.Keys({"F2"});
    ASSERT_TRUE(tmux.WaitForText("Commodore 64 Console", &screen)) << screen;
    for (const char* line : {"save state kept.zarn", "load kept.zarn", "load gone.prg", "load notes.txt", "speed"}) {
        tmux.Text(line);
        tmux.Keys({"Enter"});
    }
    // The lines run in order: the load's answer stands before the speed's.
    ASSERT_TRUE(tmux.WaitForText("\n100 %", &screen)) << screen;
    EXPECT_NE(screen.find("\nSnapshot loaded: kept.zarn\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nLoad failed: gone.prg (can not open gone.prg: No such file or directory)\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nLoad failed: notes.txt (can not open notes.txt: No such file or directory)\n"),
              std::string::npos)
        << screen;

    const pid_t pid = zarnPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return kill(pid, 0) != 0; })) << "zarn did not end after SIGTERM";
}

// Ctrl+C is the console's copy key, so the first page says how to end the program,
// and what start-up printed before the console covered the terminal is on it: here
// the window's failure, with DISPLAY naming an X server that is not there. The way
// the page names then ends the program.
TEST_F(ConsoleWindowTmux, TheFirstPageSaysHowToQuitAndShowsAStartUpFailure)
{
    int free = 400;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(free)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(free) + "-lock"))
        ++free;
    writeScript("export DISPLAY=:" + std::to_string(free) + "; unset WAYLAND_DISPLAY", "");
    Tmux tmux;
    std::string screen;
    const pid_t zarnGroup = startZarn(tmux, screen);
    // The page is written whole before it is shown.
    ASSERT_NE(screen.find("Enter 'help' to see all available commands now..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nTo end ZARN64 type x (or exit) and press Return."), std::string::npos) << screen;
    // Below the welcome text.
    const size_t failure = screen.find("\nFailed to open display, check ZARN.log file\n");
    EXPECT_NE(failure, std::string::npos) << screen;
    EXPECT_GT(failure, screen.find("Enter 'help'")) << screen;

    const pid_t pid = zarnPid();
    ASSERT_GT(pid, 0);
    tmux.Text("x");
    tmux.Keys({"Enter"});
    const bool ended = zarn::test::WaitUntil([&] { return kill(pid, 0) != 0; });
    if (zarnGroup > 0)
        ForgetProcessGroup(zarnGroup);
    if (!ended)
        kill(pid, SIGTERM);
    EXPECT_TRUE(ended) << "x and Return did not end zarn\n" << tmux.Screen();
}

}  // namespace
