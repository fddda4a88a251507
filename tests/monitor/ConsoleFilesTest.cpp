// The host files of the console's commands: a remote session (telnet, or a DO line it
// set) names files only inside its data folder; every command reads regular files
// only, never blocking on a FIFO or reading a device without end; the commands that
// write never replace what is not a regular file. The local console keeps full access.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "MonitorTestSupport.h"
#include "monitor/ConsoleRights.h"
#include "monitor/MOS6502Assembler.h"

namespace {

using zarn::test::MonitorRig;
namespace fs = std::filesystem;

const char* const RefusedText = "refused: over telnet only files in the data folder";

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string joinedPlain(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += StripConsoleEscapes(line) + "\n";
    return all;
}

// A session with a telnet login's rights on the rig's machine.
struct RemoteSession {
    RemoteSession(MonitorRig& rig, const fs::path& folder)
        : state(1, rig.c64.get(), &rig.clock, rig.drive8.get(), rig.drive9.get(),
                std::make_shared<MOS6502Assembler>(rig.c64.get(), rig.c64->getCPU()), nullptr, nullptr,
                MakeRemoteRights(folder.string()))
    {
    }
    std::string Run(const std::string& line)
    {
        std::vector<std::string> words;
        for (std::string& word : Split(line, ' '))
            if (!word.empty())
                words.push_back(std::move(word));
        return joinedPlain(state.ExecuteCommand(nullptr, words));
    }
    ConsoleState state;
};

TEST(ConsoleFiles, RemoteFileNamesStayInTheDataFolder)
{
    MonitorRig rig;
    const fs::path data = rig.folder / "data";
    fs::create_directories(data);
    writeBytes(rig.folder / "secret.bin", "SECRET");
    writeBytes(data / "inside.bin", "\x01\x02\x03");
    fs::create_symlink("../secret.bin", data / "link");
    fs::create_symlink(rig.folder, data / "folder-link");
    fs::create_symlink("../created.bin", data / "dangling");
    fs::create_symlink("inside.bin", data / "inside-link");
    fs::create_directories(data / "sub");
    fs::create_symlink("sub", data / "sub-link");
    RemoteSession remote(rig, data);
    const std::string secret = (rig.folder / "secret.bin").string();

    // Every file command, with '..', a link out of the folder, an absolute path, a
    // link that leads nowhere yet (a write would create the file outside) and links
    // that stay inside: each is answered with the refusal alone.
    const std::string refusedLines[] = {
        "mr $1000 ../secret.bin",        "mr $1000 link",
        "mr $1000 " + secret,            "mr $1000 folder-link/secret.bin",
        "mr $1000 sub/../../secret.bin", "ar $1000 ../secret.bin",
        "ar $1000 link",                 "mw $1000 4 ../out.bin",
        "mw $1000 4 dangling",           "bw ../breakpoints.txt",
        "aw ../source.asm",              "mr $1000 \"\"",
        "mr ram $1000 inside-link",      "mw ram $1000 4 inside-link",
        "mr $1000 sub-link/x.bin",       "mw $1000 4 sub-link/x.bin",
        "ar $1000 inside-link",          "aw inside-link",
        "bw inside-link",
    };
    for (const std::string& line : refusedLines) {
        const std::string answer = remote.Run(line);
        EXPECT_NE(answer.find(RefusedText), std::string::npos) << line << ": " << answer;
        EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1) << line << ": " << answer;
    }
    EXPECT_NE(rig.Peek(0x1000), 'S');
    EXPECT_NE(rig.Peek(0x1000), 1);
    EXPECT_EQ(fs::file_size(data / "inside.bin"), 3u);
    EXPECT_FALSE(fs::exists(data / "sub" / "x.bin"));
    for (const char* name : {"out.bin", "created.bin", "breakpoints.txt", "source.asm"})
        EXPECT_FALSE(fs::exists(rig.folder / name)) << name;

    // Inside the folder, relative names are taken there.
    EXPECT_EQ(remote.Run("mr $1000 inside.bin"), "");
    EXPECT_EQ(rig.Peek(0x1002), 3);
    EXPECT_EQ(remote.Run("mw $1000 3 new/../copy.bin"), "");
    EXPECT_EQ(fs::file_size(data / "copy.bin"), 3u);
    // A second name of a file outside gets the bytes; the file outside keeps its own.
    ASSERT_EQ(::link((rig.folder / "secret.bin").c_str(), (data / "hard.bin").c_str()), 0);
    EXPECT_EQ(remote.Run("mw $1000 3 hard.bin"), "");
    EXPECT_EQ(fs::file_size(data / "hard.bin"), 3u);
    EXPECT_EQ(fs::file_size(rig.folder / "secret.bin"), 6u);

    // The local console keeps full access.
    EXPECT_TRUE(rig.Run("mr $2000 " + secret).empty());
    EXPECT_EQ(rig.Peek(0x2000), 'S');
}

// The files the program reads as settings or code are neither read nor written over
// telnet, wherever they lie in the data folder: ZARN.ini holds the telnet password and
// steers the next start, key maps and scripts are run.
TEST(ConsoleFiles, SettingsAndCodeFilesAreNotUsedRemotely)
{
    MonitorRig rig;
    RemoteSession remote(rig, rig.folder);
    const char* const names[] = {"ZARN.ini", "zarn.ini", "ZARN.ini.bak.2", "sub/ZARN.ini", "Direct.kb",
                                 "DefaultScript.as", "GUI.xml", "Scene.xml"};
    const char* const commands[] = {"mr $1000 ", "ar $1000 ", "mw $1000 4 ", "aw ", "bw "};
    fs::create_directories(rig.folder / "sub");
    for (const char* name : names) {
        writeBytes(rig.folder / name, "KEEP");
        for (const char* command : commands) {
            const std::string line = command + std::string(name);
            EXPECT_NE(remote.Run(line).find("refused: over telnet the settings and code files"), std::string::npos)
                << line;
            std::string kept;
            ASSERT_EQ(ReadHostFile((rig.folder / name).string(), 100, kept), 0) << line;
            EXPECT_EQ(kept, "KEEP") << line;
        }
    }
    EXPECT_NE(rig.Peek(0x1000), 'K');
    // The local console keeps them.
    EXPECT_TRUE(rig.Run("mr $1000 " + (rig.folder / "ZARN.ini").string()).empty());
    EXPECT_EQ(rig.Peek(0x1000), 'K');
}

// A breakpoint entry that is live before its line's rights are recorded (or was set in
// a way that records none) runs its DO line with no rights, never the console's.
TEST(ConsoleFiles, ActionWithoutRightsRecordRunsWithNone)
{
    MonitorRig rig;
    Computer& c64 = *rig.c64;
    uint64_t cycle = zarn::test::startLoopAtC000(c64);
    const fs::path outside = rig.folder / "written-with-the-consoles-rights.bin";
    SystemTrace& trace = c64.getTrace();
    const std::vector<TraceCondition> atLoop{{TraceVarCpuPC, TraceOpEqual, 0xC001}};
    ASSERT_TRUE(trace.AddCondition(SystemMaskC64, 1, atLoop, TraceActionDo, "mw ram $c000 4 " + outside.string(),
                                   true, true, false));
    ASSERT_TRUE(trace.AddCondition(SystemMaskC64, 2, atLoop, TraceActionDo, "echo leaked", true, true, false));

    std::vector<std::string> printed;
    for (int step = 0; step < 20000 && printed.size() < 2; ++step) {
        c64.clock(cycle++);
        for (const auto& p : rig.screen->Take())
            if (p.page == Console::PageC64)
                printed.push_back(StripConsoleEscapes(p.text));
    }
    ASSERT_EQ(printed.size(), 2u) << joinedPlain(printed);
    EXPECT_EQ(printed[0], "File [" + outside.string() + "] refused: no file may be used here");
    EXPECT_EQ(printed[1], "Command not available over telnet");
    EXPECT_FALSE(fs::exists(outside));
}

// mw writes the whole file or nothing: on a full disc the old file stays as it was.
// The limit on a file's size stands in for the full disc: the write fails midway just
// the same, without a file system of its own.
TEST(ConsoleFiles, MwThatFailsMidwayKeepsTheOldFile)
{
    MonitorRig rig;
    const fs::path file = rig.folder / "memory.bin";
    writeBytes(file, std::string(100, 'O'));
    std::vector<std::string> answer;
    {
        struct rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 1024;
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        answer = rig.Run("mw ram $0000 $4000 " + file.string());
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(joinedPlain(answer), "Failed to write file[" + file.string() + "]: 27 (File too large)\n");
    std::string kept;
    ASSERT_EQ(ReadHostFile(file.string(), 1 << 20, kept), 0);
    EXPECT_EQ(kept, std::string(100, 'O'));
    for (const auto& entry : fs::directory_iterator(rig.folder))
        EXPECT_EQ(entry.path().filename().string().find(".memory.bin"), std::string::npos) << entry.path();
}

// Someone who may write the data folder swaps files with links that lead out of it,
// over and over, while a session uses their names: each name is resolved from the
// folder's descriptor without following any link, so nothing outside is read or
// written, however the swaps fall.
TEST(ConsoleFilesThreads, SwappedLinksNeverLeadOutOfTheDataFolder)
{
    MonitorRig rig;
    const fs::path data = rig.folder / "data";
    const fs::path outside = rig.folder / "outside";
    fs::create_directories(data / "sub");
    fs::create_directories(outside);
    writeBytes(outside / "r.bin", "\x5A\x5A");
    writeBytes(data / "r.bin", "\x11\x11");
    writeBytes(data / "w.bin", "");
    fs::create_symlink("../outside/r.bin", data / "r-link");
    fs::create_symlink("../outside/w.bin", data / "w-link");
    fs::create_symlink("../outside", data / "sub-link");
    const std::pair<const char*, const char*> swapped[] = {{"r.bin", "r-link"}, {"w.bin", "w-link"}, {"sub", "sub-link"}};
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load())
            for (const auto& [a, b] : swapped)
                ::renameat2(AT_FDCWD, (data / a).c_str(), AT_FDCWD, (data / b).c_str(), RENAME_EXCHANGE);
    });

    RemoteSession remote(rig, data);
    int readOutside = 0;
    for (int round = 0; round < 300; ++round) {
        rig.c64->getRAM().poke(0xC000, 0);
        remote.Run("mr ram $c000 r.bin");
        readOutside += rig.Peek(0xC000) == 0x5A;
        remote.Run("mw ram $c000 2 w.bin");
        remote.Run("mw ram $c000 2 sub/v.bin");
    }
    stop.store(true);
    swapper.join();

    EXPECT_EQ(readOutside, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r.bin"});
    std::string kept;
    ASSERT_EQ(ReadHostFile((outside / "r.bin").string(), 100, kept), 0);
    EXPECT_EQ(kept, "\x5A\x5A");
}

TEST(ConsoleFiles, RemoteSessionsGetNoConsoleOrApplicationWords)
{
    MonitorRig rig;
    RemoteSession remote(rig, rig.folder);
    for (const char* line : {"call x.txt", "set F7 x", "get", "echo hi", "load x.prg", "save x.prg", "snapshot"})
        EXPECT_EQ(remote.Run(line), "Command not available over telnet\n") << line;
}

// Runs a command on a thread of its own; when it has not come back within a minute
// (it waits on the FIFO; a refusal takes milliseconds, more on a loaded machine under a
// sanitizer) the FIFO gets a writer that leaves at once, which lets the command end,
// and the answer is false.
bool returnsWithinSeconds(const fs::path& fifo, const std::function<void()>& command)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        command();
        done.store(true);
    });
    const bool quick = zarn::test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
    while (!done.load()) {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    return quick;
}

TEST(ConsoleFiles, FifoIsRefusedWithoutWaiting)
{
    MonitorRig rig;
    const fs::path fifo = rig.folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = fifo.string();
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"call " + name, "Error opening file[" + name + "]: 22 (not a regular file)"},
        {"ar $1000 " + name, "Failed to read file [" + name + "]: not a regular file"},
        {"mr $1000 " + name, "Failed to open file[" + name + "]: 22 (not a regular file)"},
        // Writing: a FIFO is neither waited for nor replaced by a file.
        {"mw $1000 4 " + name, "Failed to write file[" + name + "]: 22 (not a regular file)"},
        {"bw " + name, "Error writing file " + name + ": not a regular file"},
        {"aw " + name, "Failed to write to file [" + name + "]: not a regular file"},
    };
    rig.Run("al $e100 3");  // statements for AW
    for (const auto& c : cases) {
        std::vector<std::string> answer;
        EXPECT_TRUE(returnsWithinSeconds(fifo, [&] { answer = rig.Run(c.line); })) << c.line;
        EXPECT_NE(joinedPlain(answer).find(c.answer), std::string::npos) << c.line << ": " << joinedPlain(answer);
        struct stat st{};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0) << c.line;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.line;
    }
}

TEST(ConsoleFiles, DevicesAndHugeFilesAreNotRead)
{
    MonitorRig rig;
    // Larger than any command or source file: refused before it is read.
    const fs::path huge = rig.folder / "huge.txt";
    writeBytes(huge, "");
    fs::resize_file(huge, MaxConsoleTextFileBytes + 1);
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"call /dev/zero", "Error opening file[/dev/zero]: 22 (not a regular file)"},
        {"ar $1000 /dev/zero", "Failed to read file [/dev/zero]: not a regular file"},
        {"mr $1000 /dev/zero", "Failed to open file[/dev/zero]: 22 (not a regular file)"},
        {"call " + huge.string(), "Error opening file[" + huge.string() + "]: 27 (larger than 4194304 bytes)"},
        {"ar $1000 " + huge.string(), "larger than 4194304 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_NE(joinedPlain(rig.Run(c.line)).find(c.answer), std::string::npos) << c.line;
}

}  // namespace
