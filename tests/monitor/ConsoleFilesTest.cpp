// The host files of the console's commands: a remote session (telnet, or a DO line it
// set) names files only inside its data folder; every command reads regular files
// only, never blocking on a FIFO or reading a device without end; the commands that
// write never replace what is not a regular file. The local console keeps full access.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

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
    RemoteSession remote(rig, data);
    const std::string secret = (rig.folder / "secret.bin").string();

    // Every file command, with '..', a link out of the folder, an absolute path and a
    // link that leads nowhere yet (a write would create the file outside).
    const std::string refusedLines[] = {
        "mr $1000 ../secret.bin",        "mr $1000 link",
        "mr $1000 " + secret,            "mr $1000 folder-link/secret.bin",
        "mr $1000 sub/../../secret.bin", "ar $1000 ../secret.bin",
        "ar $1000 link",                 "mw $1000 4 ../out.bin",
        "mw $1000 4 dangling",           "bw ../breakpoints.txt",
        "aw ../source.asm",              "mr $1000 \"\"",
    };
    for (const std::string& line : refusedLines) {
        const std::string answer = remote.Run(line);
        EXPECT_NE(answer.find(RefusedText), std::string::npos) << line << ": " << answer;
    }
    EXPECT_NE(rig.Peek(0x1000), 'S');
    for (const char* name : {"out.bin", "created.bin", "breakpoints.txt", "source.asm"})
        EXPECT_FALSE(fs::exists(rig.folder / name)) << name;

    // Inside the folder, relative names are taken there.
    EXPECT_EQ(remote.Run("mr $1000 inside.bin"), "");
    EXPECT_EQ(rig.Peek(0x1002), 3);
    EXPECT_EQ(remote.Run("mw $1000 3 new/../copy.bin"), "");
    EXPECT_EQ(fs::file_size(data / "copy.bin"), 3u);

    // The local console keeps full access.
    EXPECT_TRUE(rig.Run("mr $2000 " + secret).empty());
    EXPECT_EQ(rig.Peek(0x2000), 'S');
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
        {"call " + name, "Error opening file[" + name + "]: 22"},
        {"ar $1000 " + name, "Failed to read file [" + name + "]: not a regular file"},
        {"mr $1000 " + name, "Failed to open file[" + name + "]: 22"},
        // Writing: a FIFO is neither waited for nor replaced by a file.
        {"mw $1000 4 " + name, "Failed to write file[" + name + "]: 22"},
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
        {"call /dev/zero", "Error opening file[/dev/zero]: 22"},
        {"ar $1000 /dev/zero", "Failed to read file [/dev/zero]: not a regular file"},
        {"mr $1000 /dev/zero", "Failed to open file[/dev/zero]: 22"},
        {"call " + huge.string(), "Error opening file[" + huge.string() + "]: 27"},
        {"ar $1000 " + huge.string(), "larger than 4194304 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_NE(joinedPlain(rig.Run(c.line)).find(c.answer), std::string::npos) << c.line;
}

}  // namespace
