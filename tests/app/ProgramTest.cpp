// The zarn program as a user starts it: usage, bad arguments, the data folder,
// the settings file and the exit codes.
#include <filesystem>
#include <functional>
#include <csignal>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/ArgumentMap.h"
#include "app/ZarnMain.h"
#include "platform/Files.h"

namespace {

using zarn::test::ProgramRun;
using zarn::test::RunProgram;

const std::string Banner = "ZARN64 1.0.0.1\n";
const std::string InvalidExit = "Exit application, because of invalid arguments\n";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        run_.program = zarn::test::ZarnProgram();
        run_.workFolder = scratch_;
        run_.home = scratch_ / "home";
        run_.documents = scratch_ / "documents";
        std::filesystem::create_directories(run_.home);
    }

    // Waits, with a bound for a hang rather than for a slow machine, until the
    // program's log holds the text.
    bool waitForLog(const std::string& text)
    {
        for (int i = 0; i < 12000; ++i) {
            std::ifstream in(scratch_ / "ZARN.log");
            const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (log.find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

    // A first ZARN running in the scratch folder with its start-up logged, for a
    // second one to start beside it; its pid, or 0 when it did not come up.
    int startFirstProgram()
    {
        run_.arguments = {"-silent", "-con", "no"};
        const int first = zarn::test::StartProgram(run_);
        if (first <= 0)
            return 0;
        if (!waitForLog("CON: Init Keyboard and Mouse")) {
            kill(first, SIGKILL);
            zarn::test::WaitProgram(run_, first);
            return 0;
        }
        return first;
    }

    // The run of a second ZARN in the first one's folder, with an output of its own.
    ProgramRun secondProgram() const
    {
        ProgramRun second = run_;
        second.output = scratch_ / "second-output.txt";
        return second;
    }

    // Ends the first ZARN as a user would; it must end cleanly.
    void endFirstProgram(int first)
    {
        kill(first, SIGTERM);
        const zarn::test::ProgramResult result = zarn::test::WaitProgram(run_, first);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }

    // A short headless run that ends at the cycle limit.
    zarn::test::ProgramResult runShort(std::vector<std::string> extra = {})
    {
        run_.arguments = {"-silent", "-con", "no", "-test", "-limitcycles", "2000"};
        run_.arguments.insert(run_.arguments.end(), extra.begin(), extra.end());
        return RunProgram(run_);
    }

    std::filesystem::path scratch_;
    ProgramRun run_;
};

TEST_F(ProgramTest, HelpPrintsTheUsageExactlyAndExitsWithZero)
{
    for (const char* option : {"-h", "-?", "-H"}) {
        run_.arguments = {option};
        const auto result = RunProgram(run_);
        EXPECT_EQ(result.exitCode, 0) << option;
        EXPECT_EQ(result.output, Banner + UsageText()) << option;
    }
}

TEST_F(ProgramTest, BadArgumentsExitWithTheirIndex)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string word;
    };
    const Case cases[] = {
        {{"-x"}, 1, "-x"},
        {{"-ntsc", "-pal", "bogus"}, 3, "bogus"},
        // A value option as the last word has no value: it is the bad argument.
        {{"-l", "game.prg", "-limitcycles"}, 3, "-limitcycles"},
        {{"-warp", "-rk"}, 2, "-rk"},
    };
    for (const Case& c : cases) {
        run_.arguments = c.arguments;
        const auto result = RunProgram(run_);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.word;
        EXPECT_EQ(result.output,
                  Banner + "Invalid argument[" + c.word + "] or format\n" + UsageText() + InvalidExit)
            << c.word;
    }
}

TEST_F(ProgramTest, HelpAfterAProgramLoadsNothing)
{
    run_.arguments = {"-L", "game.prg", "-h", "-x"};
    const auto result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, Banner + UsageText());
    EXPECT_FALSE(std::filesystem::exists(run_.documents / "ZARN"));
}

TEST_F(ProgramTest, AShortSilentRunLoadsNoWindowSoundInternetOrTextLibrary)
{
    // Every test process and short run pays the loading of what the program links:
    // SDL (with the sound-server, X11 and Wayland stacks), OpenAL, libcurl (with its
    // TLS stack) and Pango (with the font stack) wait for first use.
    // The dynamic loader names every object it opens in LD_DEBUG_OUTPUT.<pid>.
    run_.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", (scratch_ / "loaded").string()}};
    const auto result = runShort();
    EXPECT_FALSE(result.timedOut);
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
        if (entry.path().filename().string().rfind("loaded.", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(loaded.find("libxml2"), std::string::npos) << "the loader wrote no list";
    EXPECT_EQ(loaded.find("libopenal"), std::string::npos);
    EXPECT_EQ(loaded.find("libcurl"), std::string::npos);
    EXPECT_EQ(loaded.find("libpango"), std::string::npos);
    // A game controller attached to this machine is looked at through SDL.
    if (result.output.find("Found: ") == std::string::npos) {
        EXPECT_EQ(loaded.find("libSDL2"), std::string::npos) << result.output;
    }
}

TEST_F(ProgramTest, FirstRunCreatesTheDataFolderAndAnEmptySettingsFileLaterRunsReuseThem)
{
    auto first = runShort();
    EXPECT_EQ(first.exitCode, 1) << first.output;  // the cycle limit ended it
    const auto data = run_.documents / "ZARN";
    EXPECT_TRUE(std::filesystem::is_directory(data / "ROMs"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "ZARN.ini"));
    EXPECT_NE(first.output.find("Create folder for data: " + data.string() + "\n"), std::string::npos);
    EXPECT_NE(first.output.find("ZARN.ini file not found in documents path, creating an empty file now.\n"),
              std::string::npos);
    // Without ROM files one line says where they are looked for and how to name them.
    EXPECT_NE(first.output.find("ROM files not found: kernal.901227-03.bin (-rk), basic.901226-01.bin (-rb), "
                                "characters.901225-01.bin (-rc), 1541-c000.325302-01.bin (-r1541c), "
                                "1541-e000.901229-03.bin (-r1541e); names without a folder are looked for in " +
                                scratch_.string()),
              std::string::npos)
        << first.output;

    auto second = runShort();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.output.find("Create folder for data"), std::string::npos);
    EXPECT_EQ(second.output.find("creating an empty file"), std::string::npos);
    EXPECT_NE(second.output.find("Folder for data: " + data.string() + "\n"), std::string::npos);
}

TEST_F(ProgramTest, WithoutDocumentsVariableTheHomeDocumentsFolderIsUsed)
{
    run_.documents.clear();
    auto result = runShort();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // No user-dirs file names a documents folder here: the home folder's Documents.
    EXPECT_TRUE(std::filesystem::is_regular_file(run_.home / "Documents" / "ZARN" / "ZARN.ini"));
}

TEST_F(ProgramTest, StartUpStepsAreLoggedInOrder)
{
    auto result = runShort();
    const char* steps[] = {"ZARN64 1.0.0.1\n", "Init without config\n", "Init GUI Manager\n",
                           "Load configuration file\n", "Init with configuration\n", "Init PlaybackRecorder\n",
                           "Init Computer\n", "Init Drives\n", "Setup PAL/NTSC\n", "Init REU\n", "Start Clock\n",
                           "Init SID Menu\n", "Init Recording Menu\n", "Init Internet\n", "Open Display\n",
                           "Start Audio\n", "Init Keyboard and Mouse\n", "Closing Application\n"};
    std::ifstream logFile(scratch_ / "ZARN.log");
    std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    size_t outAt = 0, logAt = 0;
    for (const char* step : steps) {
        const size_t out = result.output.find(step, outAt);
        ASSERT_NE(out, std::string::npos) << step;
        outAt = out + 1;
        const size_t logged = log.find(std::string("CON: ") + step, logAt);
        ASSERT_NE(logged, std::string::npos) << step;
        logAt = logged + 1;
    }
    // -silent: no MIDI steps; the console is off by the -con option.
    EXPECT_EQ(result.output.find("Init MIDI\n"), std::string::npos);
    EXPECT_EQ(result.output.find("Open Console\n"), std::string::npos);
    // The version check is off by default: nothing is checked or skipped.
    EXPECT_EQ(log.find("CheckVersion"), std::string::npos);
}

TEST_F(ProgramTest, StartUpFailuresExitWithACodeAndAReason)
{
    // Documents "folder" is a file: the data folder cannot be made.
    std::ofstream(scratch_ / "not-a-folder") << "x";
    run_.documents = scratch_ / "not-a-folder";
    auto noFolder = runShort();
    EXPECT_EQ(noFolder.exitCode, ExitNoDataFolder);
    EXPECT_NE(noFolder.output.find("Can not create 'ZARN' folder in 'Documents' folder: "), std::string::npos);
    EXPECT_NE(noFolder.output.find("Initializations failed\n"), std::string::npos);

    // A copy of the program without GUI.xml beside it.
    run_.documents = scratch_ / "documents";
    const auto bare = scratch_ / "bare";
    std::filesystem::create_directories(bare);
    std::filesystem::copy_file(run_.program, bare / "zarn");
    run_.program = bare / "zarn";
    auto noMenu = runShort();
    EXPECT_EQ(noMenu.exitCode, ExitNoMenuDefinition);
    EXPECT_NE(noMenu.output.find("Failed to load GUI.xml\n"), std::string::npos);
}

TEST_F(ProgramTest, SettingsFileThatCannotBeCreatedStopsTheStartUp)
{
    // Root writes into read-only folders: the program runs as an ordinary user.
    const zarn::test::UnprivilegedScratch user;
    ASSERT_FALSE(user.folder().empty());
    run_ = user.run();
    const auto data = run_.documents / "ZARN";
    std::filesystem::create_directories(data / "ROMs");
    zarn::test::HandToUnprivileged(user.folder());
    std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto result = runShort();
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    EXPECT_EQ(result.exitCode, ExitNoSettingsFile);
    EXPECT_NE(result.output.find("ZARN.ini could not be created in documents path.\n"), std::string::npos);
    EXPECT_NE(result.output.find("Failed to load or create configuration\n"), std::string::npos);
}

TEST_F(ProgramTest, WithoutTestModeTheCycleLimitStillEndsTheRunWithOne)
{
    run_.arguments = {"-silent", "-con", "no", "-limitcycles", "1000"};
    EXPECT_EQ(RunProgram(run_).exitCode, 1);
}

TEST_F(ProgramTest, TestModeNamesTheCycleTheRunEndedAt)
{
    // The program suites read it to see how much of a cycle limit a program needs.
    run_.arguments = {"-silent", "-con", "no", "-test", "-limitcycles", "123457"};
    auto limited = RunProgram(run_);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(limited.output.find("Emulation ended at cycle 123457\n"), std::string::npos) << limited.output;
    run_.arguments = {"-silent", "-con", "no", "-limitcycles", "2000"};
    EXPECT_EQ(RunProgram(run_).output.find("Emulation ended"), std::string::npos);
}

TEST_F(ProgramTest, ExitScreenshotWritesTheLastFrameAsPng)
{
    const auto shot = scratch_ / "shot.png";
    auto result = runShort({"-exitscreenshot", shot.string()});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    std::ifstream in(shot, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // IHDR: width and height, big-endian, right after the signature and chunk header.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 384u);
    EXPECT_EQ(be32(20), 272u);
}

// A termination request and the terminal's hang-up (it was closed) stop the
// emulation and save the settings, which start-up left empty. (A hang-up once ended
// the program at once, with nothing saved.)
TEST_F(ProgramTest, ATerminationRequestStopsTheEmulationAndSavesTheSettings)
{
    run_.arguments = {"-silent", "-con", "no"};
    const std::filesystem::path settings = run_.documents / "ZARN" / "ZARN.ini";
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(run_.documents);
        std::filesystem::remove(scratch_ / "ZARN.log");
        const int child = zarn::test::StartProgram(run_);
        ASSERT_GT(child, 0);
        // Once the last start-up step is logged the emulation runs until stopped (a
        // signal before the clock runs ends the program at once, without tear-down).
        ASSERT_TRUE(waitForLog("CON: Init Keyboard and Mouse"));
        EXPECT_EQ(std::filesystem::file_size(settings), 0u);
        kill(child, signal);
        const auto result = zarn::test::WaitProgram(run_, child);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
        ASSERT_TRUE(std::filesystem::is_regular_file(settings));
        EXPECT_GT(std::filesystem::file_size(settings), 0u) << "the settings were saved";
    }
}

// A second ZARN started in the folder of a running one writes a log of its own and
// says which on the console; the first one's log stays whole. (The second once
// emptied it, and the first went on writing after a run of NUL bytes.)
TEST_F(ProgramTest, ASecondProgramInTheSameFolderWritesALogOfItsOwn)
{
    const int first = startFirstProgram();
    ASSERT_GT(first, 0);
    ProgramRun second = secondProgram();
    second.arguments = {"-silent", "-con", "no", "-test", "-limitcycles", "2000"};
    const zarn::test::ProgramResult secondResult = RunProgram(second);
    const std::string notice = "ZARN.log is in use by another running ZARN: this one writes its log to ZARN-2.log\n";
    EXPECT_NE(secondResult.output.find(notice), std::string::npos) << secondResult.output;
    endFirstProgram(first);

    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Each log from its own program's banner to its end, and nothing of the other's.
    const std::string logs[] = {read(scratch_ / "ZARN.log"), read(scratch_ / "ZARN-2.log")};
    for (const std::string& log : logs) {
        EXPECT_EQ(log.find('\0'), std::string::npos);
        EXPECT_NE(log.substr(0, log.find('\n')).find("CON: ZARN64 "), std::string::npos) << log;
        EXPECT_NE(log.find("CON: Closing Application\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("CON: Init Keyboard and Mouse"), log.rfind("CON: Init Keyboard and Mouse"))
            << "one program's start-up";
    }
    EXPECT_EQ(logs[0].find("is in use by another"), std::string::npos);
    EXPECT_NE(logs[1].find("is in use by another"), std::string::npos);
}

// The log is written to a regular file only: ZARN.log as a link to a file elsewhere
// (or to nothing), a FIFO or a folder is not written through, emptied or waited on.
// The program says so once and runs on without a log.
TEST_F(ProgramTest, ALogThatIsNoRegularFileIsNotWrittenAndTheProgramSaysSo)
{
    const auto log = scratch_ / "ZARN.log";
    const auto elsewhere = scratch_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const auto keep = elsewhere / "kept.txt";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a link to a file elsewhere",
         [&] {
             std::ofstream(keep, std::ios::binary) << "not the log's";
             std::filesystem::create_symlink(keep, log);
         },
         "it is a symbolic link"},
        {"a link to a missing file", [&] { std::filesystem::create_symlink(elsewhere / "made.txt", log); },
         "it is a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0644), 0); }, "it is not a regular file"},
        {"a folder", [&] { std::filesystem::create_directories(log); }, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log);
        c.make();
        // A hang (the start waiting on the FIFO), not a slow machine.
        run_.timeoutSeconds = 120;
        const auto result = runShort();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 1) << result.output;  // the cycle limit ended a whole run
        const std::string line = "ZARN.log cannot be written (" + c.reason + "): this ZARN runs without a log\n";
        EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(line), result.output.rfind(line)) << "said once";
    }
    std::ifstream in(keep, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "not the log's");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "made.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "ZARN-2.log"));
}

// The processes the program has started (a script's trial compile is one), by pid.
std::vector<int> childrenOf(int pid)
{
    std::vector<int> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "children");
        int child = 0;
        while (in >> child)
            children.push_back(child);
    }
    return children;
}

// A termination request while a script compiles ends the compile's child at once and
// the program with it. The script's compile would take far longer than the build's own
// limit of 120 s (its local variables make the compiler's work grow with their
// square), so a program that waited would end by that limit and say so.
TEST_F(ProgramTest, ATerminationRequestDuringAScriptsCompileEndsTheCompileAtOnce)
{
    {
        std::ofstream script(scratch_ / "DefaultScript.as", std::ios::binary);
        script << "void OnLoad(bool first)\n{\n";
        for (int i = 0; i < 300000; ++i)
            script << "    int v" << i << " = " << i << ";\n";
        script << "}\n";
    }
    run_.arguments = {"-silent", "-con", "no"};
    const int program = zarn::test::StartProgram(run_);
    ASSERT_GT(program, 0);
    // The compile runs in a child of the program, which exists from its start to its end.
    std::vector<int> compiling;
    for (int i = 0; i < 30000 && compiling.empty(); ++i) {
        compiling = childrenOf(program);
        if (compiling.empty())
            usleep(10000);
    }
    ASSERT_EQ(compiling.size(), 1u) << "no compile began";
    kill(program, SIGTERM);
    const auto result = zarn::test::WaitProgram(run_, program);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
    std::ifstream in(scratch_ / "ZARN.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Script [DefaultScript.as] was not compiled, as the program is ending: not loaded"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("was not compiled within"), std::string::npos) << log;
    EXPECT_NE(kill(compiling[0], 0), 0) << "the compile's child is gone";
}

// The second program's failures point to the log that holds their reasons, its own
// (they once named the first one's, ZARN.log, which has nothing of them).
TEST_F(ProgramTest, ASecondProgramsFailuresNameItsOwnLog)
{
    const int first = startFirstProgram();
    ASSERT_GT(first, 0);
    ProgramRun second = secondProgram();
    second.arguments = {"-con", "no", "-limitcycles", "400000"};
    // Neither a display nor a sound device opens.
    std::filesystem::create_directories(scratch_ / "runtime");
    std::filesystem::permissions(scratch_ / "runtime", std::filesystem::perms::owner_all);
    second.environment = {{"DISPLAY", zarn::test::UnusedDisplay()},
                          {"WAYLAND_DISPLAY", ""},
                          {"XDG_RUNTIME_DIR", (scratch_ / "runtime").string()},
                          {"SDL_VIDEODRIVER", ""},
                          {"ALSOFT_DRIVERS", "no-such-driver"}};
    const zarn::test::ProgramResult secondResult = RunProgram(second);
    endFirstProgram(first);

    EXPECT_EQ(secondResult.exitCode, 1) << secondResult.output;
    for (const char* line : {"Failed to open display, check ZARN-2.log file\n",
                             "Failed to start audio device, check ZARN-2.log file\n"})
        EXPECT_NE(secondResult.output.find(line), std::string::npos) << secondResult.output;
    EXPECT_EQ(secondResult.output.find("ZARN.log file"), std::string::npos) << secondResult.output;
    std::ifstream in(scratch_ / "ZARN-2.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* reason : {"Error: The desktop window cannot be created: ", "XAudio2: No sound device: "})
        EXPECT_NE(log.find(reason), std::string::npos) << log;
}

// A path that is a FIFO with no writer: opening it for reading would wait forever.
std::filesystem::path makeFifo(const std::filesystem::path& path)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    return path;
}

TEST_F(ProgramTest, EveryReaderRefusesAFifoAtOnce)
{
    const auto data = run_.documents / "ZARN";
    std::filesystem::create_directories(data / "ROMs");
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string expected;  // in the output
    };
    const auto fifo = [&](const std::string& name) { return makeFifo(scratch_ / name).string(); };
    std::vector<Case> cases = {
        {"-l program", {"-warp", "-limitcycles", "3000000", "-l", fifo("a.prg")}, "a.prg is not a regular file"},
        {"-l recording", {"-warp", "-limitcycles", "3000000", "-l", fifo("b.zr")}, "b.zr is not a regular file"},
        {"-l snapshot", {"-warp", "-limitcycles", "3000000", "-l", fifo("c.zarn")}, "c.zarn is not a regular file"},
        {"-l8", {"-l8", fifo("d.d64")}, "d.d64 is not a regular file"},
        {"-crt", {"-crt", fifo("e.crt")}, "e.crt is not a regular file"},
        {"-rk", {"-rk", fifo("f.bin")}, "ROM check failed: The Kernal ROM File"},
        {"LastDisk8File", {}, "g.d64 is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data / "ZARN.ini");
        if (c.name == "LastDisk8File")
            std::ofstream(data / "ZARN.ini", std::ios::binary) << "LastDisk8File=" + fifo("g.d64") + "\r\n";
        run_.timeoutSeconds = 120;  // a hang, not a slow machine
        auto result = runShort(c.arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }

    // The settings file itself: kept aside, start-up goes on with empty settings.
    std::filesystem::remove(data / "ZARN.ini");
    makeFifo(data / "ZARN.ini");
    auto settings = runShort();
    EXPECT_FALSE(settings.timedOut);
    EXPECT_EQ(settings.exitCode, 1) << settings.output;
    EXPECT_NE(settings.output.find("ZARN.ini is not a regular file), kept as " + (data / "ZARN.ini.bad").string()),
              std::string::npos)
        << settings.output;

    // GUI.xml beside a copy of the program: start-up stops with the reason.
    const auto copy = scratch_ / "copy";
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(run_.program, copy / "zarn");
    makeFifo(copy / "GUI.xml");
    run_.program = copy / "zarn";
    auto menu = runShort();
    EXPECT_FALSE(menu.timedOut);
    EXPECT_EQ(menu.exitCode, ExitNoMenuDefinition);
    EXPECT_NE(menu.output.find("GUI.xml: " + (copy / "GUI.xml").string() + " is not a regular file"),
              std::string::npos)
        << menu.output;
}

TEST_F(ProgramTest, OversizedAndSparseFilesAreRefusedBeforeTheyCostMemory)
{
    // What a short run costs without them, for comparison.
    const auto data = run_.documents / "ZARN";
    const auto baseline = runShort();
    ASSERT_EQ(baseline.exitCode, 1) << baseline.output;

    // A recording that declares 25 million index entries in a sparse file of 1 GB.
    const auto recording = scratch_ / "sparse.zr";
    {
        std::ofstream out(recording, std::ios::binary);
        const uint8_t head[] = {'Z', 'A', 'R', 'N', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                'I', 'D', 'X', 0, 0x40, 0x78, 0x7D, 0x01, 0, 0, 0, 0};
        out.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    std::filesystem::resize_file(recording, 1ull << 30);
    // A snapshot text of 63 MB that makes a node of every line.
    const auto snapshot = scratch_ / "huge.zarn";
    {
        std::string text;
        text.reserve(64u << 20);
        for (uint32_t i = 0; text.size() < (63u << 20); ++i)
            text += "K" + std::to_string(i) + "=1\r\n";
        std::ofstream(snapshot, std::ios::binary) << text;
    }
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"1 GB sparse recording", {"-warp", "-limitcycles", "3000000", "-l", recording.string()},
         "does not belong there"},
        {"63 MB snapshot text", {"-warp", "-limitcycles", "3000000", "-l", snapshot.string()},
         "holds more than 131072 entries"},
        {"63 MB settings", {}, "is larger than 4194304 bytes), kept as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "63 MB settings") {
            std::filesystem::remove(data / "ZARN.ini");
            std::ofstream(data / "ZARN.ini", std::ios::binary) << "NTSC=1\r\n";
            std::filesystem::resize_file(data / "ZARN.ini", 63u << 20);
        }
        run_.timeoutSeconds = 120;
        const auto result = runShort(c.arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
        // The file's size (at most the text that is read) beside the usual peak, not
        // gigabytes.
        EXPECT_LT(result.maxResidentKb, baseline.maxResidentKb + 200 * 1024) << "baseline " << baseline.maxResidentKb;
    }

    // GUI.xml of 57 MB beside a copy of the program.
    const auto copy = scratch_ / "copy";
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(run_.program, copy / "zarn");
    {
        std::ofstream(copy / "GUI.xml") << "<GUI><Elements>";
    }
    std::filesystem::resize_file(copy / "GUI.xml", 57u << 20);
    run_.program = copy / "zarn";
    const auto menu = runShort();
    EXPECT_FALSE(menu.timedOut);
    EXPECT_EQ(menu.exitCode, ExitNoMenuDefinition);
    EXPECT_NE(menu.output.find("too large for a menu definition"), std::string::npos) << menu.output;
    EXPECT_LT(menu.maxResidentKb, baseline.maxResidentKb + 200 * 1024);
}

TEST_F(ProgramTest, ASettingsFileThatCannotBeKeptAsideStopsTheStartUpAndStaysAsItWas)
{
    // An unreadable ZARN.ini in a folder the user may not write to: it cannot be
    // renamed to ZARN.ini.bad, so start-up stops (252) and the file is not touched.
    const zarn::test::UnprivilegedScratch user;
    ASSERT_FALSE(user.folder().empty());
    run_ = user.run();
    const auto data = run_.documents / "ZARN";
    std::filesystem::create_directories(data / "ROMs");
    const std::string broken("NTSC=1\r\nBroken=\0\r\n", 19);
    std::ofstream(data / "ZARN.ini", std::ios::binary) << broken;
    zarn::test::HandToUnprivileged(user.folder());
    std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto result = runShort();
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    EXPECT_EQ(result.exitCode, ExitNoSettingsFile) << result.output;
    EXPECT_NE(result.output.find("and could not be kept as " + (data / "ZARN.ini.bad").string() +
                                 " (Permission denied); it is left as it is.\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Failed to load or create configuration\n"), std::string::npos);
    EXPECT_EQ(result.output.find("not found"), std::string::npos);
    std::string text;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(data / "ZARN.ini", 1 << 20, text));
    EXPECT_EQ(text, broken);
    EXPECT_FALSE(std::filesystem::exists(data / "ZARN.ini.bad"));
}

// The systems' own log files of two programs in one folder: the second writes files
// of its own names and says so; each file holds every line of its program and none of
// the other's. (The second once emptied the first one's files, and both wrote into
// them: the first's began with a run of NUL bytes.)
TEST_F(ProgramTest, TwoProgramsInOneFolderKeepEveryLineOfTheirOwnSystemLogs)
{
    std::ofstream(scratch_ / "DefaultScript.as") << R"(
int frames = 0;
void OnFrameEnd() { frames++; C64.LogInfo("frame " + frames); D8.LogInfo("frame " + frames); D9.LogInfo("frame " + frames); }
)";
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The frame numbers a log file holds, in the order written.
    const auto frames = [&](const std::filesystem::path& path) {
        std::vector<int> numbers;
        std::istringstream lines(read(path));
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(": frame ");
            if (line.rfind("I Global ", 0) == 0 && at != std::string::npos)
                numbers.push_back(std::stoi(line.substr(at + 8)));
        }
        return numbers;
    };
    const std::string systems[] = {"C64", "1541-8", "1541-9"};
    // In the working folder, where the program writes them.
    const auto nameOf = [](const std::string& system, const std::string& own) {
        return "log-" + system + "-000" + own + ".log";
    };
    const auto fileOf = [&](const std::string& system, const std::string& own) {
        return scratch_ / nameOf(system, own);
    };
    const auto reached = [&](const std::string& own, int frame) {
        return [&, own, frame] {
            for (const std::string& system : systems)
                if (frames(fileOf(system, own)).size() < static_cast<size_t>(frame))
                    return false;
            return true;
        };
    };

    const int first = startFirstProgram();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(zarn::test::WaitUntil(reached("", 3)));
    ProgramRun second = secondProgram();
    second.arguments = {"-silent", "-con", "no"};
    const int secondChild = zarn::test::StartProgram(second);
    ASSERT_GT(secondChild, 0);
    // Until the second has traced three frames of each system (its standard output
    // says so, wherever its files went).
    const auto secondTraced = [&] {
        std::istringstream lines(read(second.output));
        size_t seen = 0;
        for (std::string line; std::getline(lines, line);)
            for (const std::string& system : systems)
                seen += line.rfind(system + ": I Global ", 0) == 0 && line.size() > 9 &&
                        line.compare(line.size() - 9, 9, ": frame 3") == 0;
        return seen == std::size(systems);
    };
    EXPECT_TRUE(zarn::test::WaitUntil(secondTraced)) << read(second.output);
    kill(secondChild, SIGTERM);
    EXPECT_EQ(zarn::test::WaitProgram(second, secondChild).exitCode, 0);
    // The first goes on writing its own files after the second has ended.
    const size_t before = frames(fileOf("C64", "")).size();
    EXPECT_TRUE(zarn::test::WaitUntil(reached("", static_cast<int>(before) + 3)));
    endFirstProgram(first);

    for (const std::string& own : {std::string(), std::string("-2")}) {
        for (const std::string& system : systems) {
            const std::filesystem::path path = fileOf(system, own);
            SCOPED_TRACE(path.string());
            EXPECT_EQ(read(path).find('\0'), std::string::npos);
            const std::vector<int> numbers = frames(path);
            ASSERT_GE(numbers.size(), 3u);
            for (size_t i = 0; i < numbers.size(); ++i)
                ASSERT_EQ(numbers[i], static_cast<int>(i) + 1) << "every line of its own program, in order";
        }
    }
    const std::string secondLog = read(scratch_ / "ZARN-2.log");
    for (const std::string& system : systems)
        EXPECT_NE(secondLog.find(nameOf(system, "") + " is in use by another running ZARN: " + system +
                                 " writes its trace log to " + nameOf(system, "-2") + "\n"),
                  std::string::npos)
            << secondLog;
    EXPECT_NE(read(scratch_ / "ZARN.log").find("C64 writes its trace log to " + nameOf("C64", "") + "\n"),
              std::string::npos);
}

TEST_F(ProgramTest, CtrlCAndTerminationEndTheProgramAtEveryStageOfStartUp)
{
    // A start-up step that does not return: standard output is a pipe that is full
    // and that nothing reads, so the first line waits forever. The signal must end
    // the program there, as it asks (it used to be held back until the clock ran).
    // (The log, a FIFO here before, is no longer waited on.)
    const auto stuckFolder = scratch_ / "stuck";
    std::filesystem::create_directories(stuckFolder);
    const auto pipe = stuckFolder / "output";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        const int filler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        ProgramRun stuck = run_;
        stuck.workFolder = stuckFolder;
        stuck.output = pipe;
        stuck.arguments = {"-silent", "-con", "no"};
        stuck.timeoutSeconds = 120;
        const int child = zarn::test::StartProgram(stuck);
        ASSERT_GT(child, 0);
        usleep(100000);
        kill(child, signal);
        // The output is collected from a regular file of the same name.
        close(filler);
        close(reader);
        std::filesystem::remove(pipe);
        std::ofstream(pipe).close();
        const auto result = zarn::test::WaitProgram(stuck, child);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 128 + signal);
    }

    // And at any other moment: the program ends, by the signal before the
    // emulation runs, or through its tear-down after.
    run_.arguments = {"-silent", "-con", "no"};
    run_.timeoutSeconds = 120;
    for (int signal : {SIGINT, SIGTERM}) {
        for (int delayMs : {0, 10, 100}) {
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delayMs) + " ms");
            const int child = zarn::test::StartProgram(run_);
            ASSERT_GT(child, 0);
            usleep(delayMs * 1000);
            kill(child, signal);
            const auto result = zarn::test::WaitProgram(run_, child);
            EXPECT_FALSE(result.timedOut);
            EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 128 + signal) << result.exitCode;
        }
    }
}

}  // namespace
