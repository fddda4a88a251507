// The zarn program as a user starts it: usage, bad arguments, the data folder,
// the settings file and the exit codes.
#include <filesystem>
#include <csignal>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "app/ArgumentMap.h"
#include "app/ZarnMain.h"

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
    // The tool answers the home folder itself here (no user-dirs file): Documents.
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
    // The version check is off in test mode.
    EXPECT_NE(log.find("CheckVersion skipped: test mode"), std::string::npos);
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
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const auto data = run_.documents / "ZARN";
    std::filesystem::create_directories(data / "ROMs");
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

TEST_F(ProgramTest, ATerminationRequestStopsTheEmulationAndSavesTheSettings)
{
    run_.arguments = {"-silent", "-con", "no"};
    const int child = zarn::test::StartProgram(run_);
    ASSERT_GT(child, 0);
    // Once the last start-up step is logged the emulation runs until stopped (up to a
    // minute: a sanitizer build on a busy machine starts slowly).
    const auto log = scratch_ / "ZARN.log";
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("CON: Init Keyboard and Mouse") != std::string::npos)
            break;
        usleep(20000);
    }
    kill(child, SIGTERM);
    const auto result = zarn::test::WaitProgram(run_, child);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(run_.documents / "ZARN" / "ZARN.ini"));
}

}  // namespace
