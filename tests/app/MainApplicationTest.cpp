// The application object on its own: settings read at start-up, arguments that win
// over them, settings that survive a restart, loading by extension, exit codes.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/RunStatus.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"

namespace {

class MainApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        dataFolder_ = scratch_ / "ZARN";
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // Runs the settings steps of the start-up with the given command line.
    std::unique_ptr<MainApplication> start(std::vector<const char*> words = {})
    {
        words.insert(words.begin(), "zarn");
        ArgumentMap arguments;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ParseCommandLine(arguments, static_cast<int32_t>(words.size()), words.data()), ArgumentsAccepted);
        auto app = std::make_unique<MainApplication>(arguments);
        EXPECT_TRUE(app->InitWithoutConfig());
        EXPECT_TRUE(app->LoadConfigurationFile());
        EXPECT_TRUE(app->InitWithConfiguration());
        EXPECT_TRUE(app->InitDrives());
        app->SetupPALNTSC();
        EXPECT_TRUE(app->InitREU(true));
        output_ = testing::internal::GetCapturedStdout();
        return app;
    }

    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(dataFolder_ / "ROMs");
        std::ofstream(dataFolder_ / "ZARN.ini", std::ios::binary) << text;
    }

    std::string readSettings() const
    {
        std::ifstream in(dataFolder_ / "ZARN.ini", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path scratch_;
    std::filesystem::path dataFolder_;
    std::string output_;
};

TEST_F(MainApplicationTest, FirstRunHasTheDefaults)
{
    auto app = start();
    EXPECT_EQ(app->GetDataFolder(), dataFolder_.string());
    EXPECT_EQ(app->GetRomDownloadFolder(), (dataFolder_ / "ROMs").string());
    EXPECT_EQ(app->GetLogFolder(), (dataFolder_ / "Logs").string());
    EXPECT_EQ(app->GetDiskImagesFolder(), dataFolder_.string());
    EXPECT_TRUE(app->IsConsoleOn());
    EXPECT_TRUE(app->IsVersionCheckOn());
    EXPECT_TRUE(app->IsDriveActive(8));
    EXPECT_FALSE(app->IsDriveActive(9));
    EXPECT_EQ(app->GetSelectedDrive(), 8);
    EXPECT_FALSE(app->IsNTSC());
    EXPECT_EQ(app->GetReuSize(), 0);
    EXPECT_EQ(app->GetCommand(1), "LOAD \"$\",8");
    EXPECT_EQ(app->GetCommand(2), "LIST");
    EXPECT_EQ(app->GetCommand(3), "LOAD \"*\",8,1");
    EXPECT_EQ(app->GetCommand(4), "RUN");
    EXPECT_EQ(app->GetCommand(5), "OPEN 1,8,15,\"N0:ZARN64, ID\": CLOSE 1");
    EXPECT_EQ(app->GetTraceLevelNames().size(), 6u);
    EXPECT_EQ(app->GetRomFile(0), "kernal.901227-03.bin");
    EXPECT_EQ(app->GetRomFile(4), "1541-e000.901229-03.bin");
    EXPECT_NE(output_.find("Use PAL\n"), std::string::npos);
    EXPECT_NE(output_.find("No REU configured\n"), std::string::npos);
    EXPECT_NE(output_.find("Library: " + dataFolder_.string() + "\n"), std::string::npos);
}

TEST_F(MainApplicationTest, SettingsAreReadAndArgumentsWinOverThem)
{
    writeSettings(
        "NTSC=1\r\nConsoleVisible=0\r\nDiskImagesPath=/discs\r\nLastREU=128\r\nDiskDrive9Active=1\r\n"
        "DiskDriveSelected=9\r\nCheckVersion=0\r\nLogPath=/ignored\r\n>Commands\r\n      Command2=DIR\r\n<Commands\r\n"
        ">Logging\r\n      LogPath=/var/zarnlogs\r\n<Logging\r\n>ROM\r\n      Kernal=my-kernal.bin\r\n"
        "      1541.E000=my-e000.bin\r\n<ROM\r\n");
    {
        auto app = start();
        EXPECT_TRUE(app->IsNTSC());
        EXPECT_FALSE(app->IsConsoleOn());
        EXPECT_EQ(app->GetDiskImagesFolder(), "/discs");
        EXPECT_EQ(app->GetReuSize(), 128);
        EXPECT_TRUE(app->IsDriveActive(9));
        EXPECT_EQ(app->GetSelectedDrive(), 9);
        EXPECT_FALSE(app->IsVersionCheckOn());
        EXPECT_EQ(app->GetCommand(2), "DIR");
        EXPECT_EQ(app->GetLogFolder(), "/var/zarnlogs");  // only the Logging section counts
        EXPECT_EQ(app->GetRomFile(4), "my-e000.bin");
        EXPECT_NE(output_.find("1541.E000: my-e000.bin\n"), std::string::npos);
    }
    auto app = start({"-pal", "-con", "yes", "-d", "/other", "-reu", "512", "-9", "off", "-r1541e", "e.bin"});
    EXPECT_FALSE(app->IsNTSC());
    EXPECT_TRUE(app->IsConsoleOn());
    EXPECT_EQ(app->GetDiskImagesFolder(), "/other");
    EXPECT_EQ(app->GetReuSize(), 512);
    EXPECT_FALSE(app->IsDriveActive(9));
    EXPECT_EQ(app->GetRomFile(4), "e.bin");
}

TEST_F(MainApplicationTest, AnREUSizeOutsideTheChoicesMeansNone)
{
    writeSettings("LastREU=300\r\n");
    auto app = start();
    EXPECT_EQ(app->GetReuSize(), 0);
    EXPECT_NE(output_.find("No REU configured\n"), std::string::npos);
}

TEST_F(MainApplicationTest, ChangedSettingsSurviveARestart)
{
    {
        auto app = start();
        app->SetVideoNorm(true);
    }
    EXPECT_NE(readSettings().find("NTSC=1\r\n"), std::string::npos);
    // Saved through a temporary file that is renamed over the old one: none is left.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder_))
        EXPECT_TRUE(entry.path().filename() == "ZARN.ini" || entry.path().filename() == "ROMs")
            << entry.path();
    auto app = start();
    EXPECT_TRUE(app->IsNTSC());
    EXPECT_NE(output_.find("Use NTSC\n"), std::string::npos);
}

TEST_F(MainApplicationTest, AnUnreadableSettingsFileIsKeptAsideNotOverwritten)
{
    writeSettings(std::string("NTSC=1\r\nBroken=\0\r\n", 19));
    auto app = start();
    EXPECT_FALSE(app->IsNTSC());
    EXPECT_TRUE(std::filesystem::exists(dataFolder_ / "ZARN.ini.bad"));
    EXPECT_NE(output_.find("creating an empty file now"), std::string::npos);
    app.reset();
    std::ifstream kept(dataFolder_ / "ZARN.ini.bad", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 8), "NTSC=1\r\n");
}

TEST_F(MainApplicationTest, LoadChoosesByExtension)
{
    auto app = start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load("folder/", 8), 131);  // no file name
    EXPECT_EQ(app->Load((scratch_ / "notes.txt").string(), 8), 0);
    EXPECT_EQ(app->Load((scratch_ / "missing.zarn").string(), 8), 80);
    EXPECT_EQ(app->Load((scratch_ / "MISSING.PRG").string(), 8), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Load failed: " + (scratch_ / "MISSING.PRG").string()), std::string::npos);
}

TEST_F(MainApplicationTest, WithoutROMFilesTheMachineIsBuiltFromSubstitutes)
{
    const auto missing = (scratch_ / "none.bin").string();
    auto app = start({"-rk", missing.c_str(), "-rb", missing.c_str(), "-rc", missing.c_str()});
    testing::internal::CaptureStdout();
    app->InitPlaybackRecorder();
    EXPECT_TRUE(app->InitComputer());
    const std::string output = testing::internal::GetCapturedStdout();
    const RomStatus* status = app->GetRomStatus();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->kernalFound);
    EXPECT_FALSE(status->allFound);
    EXPECT_NE(output.find("ROM check failed: The Kernal ROM File '" + missing + "' doesn't exits\n"),
              std::string::npos);
    Computer* c64 = app->GetComputer();
    ASSERT_TRUE(c64);
    // Screen codes 1 and 2 ("AB") in the top-left corner tell that the Kernal is missing.
    EXPECT_EQ(c64->getRAM().peek(0x0400), 1);
    EXPECT_EQ(c64->getRAM().peek(0x0401), 2);
    // The substitute Kernal's reset vector points at its own JMP $E000.
    EXPECT_EQ(c64->getCPU()->ProgramCount, 0xE000);
    EXPECT_TRUE(app->GetClock()->IsAttached(c64));
}

TEST_F(MainApplicationTest, AProgramLoadSetsTheBasicPointersAfterItsLastByte)
{
    const auto missing = (scratch_ / "none.bin").string();
    auto app = start({"-rk", missing.c_str()});
    testing::internal::CaptureStdout();
    app->InitPlaybackRecorder();
    app->InitComputer();
    std::vector<char> prg(2 + 1024, 0x55);
    prg[0] = 0x01;
    prg[1] = 0x08;
    const auto path = scratch_ / "game.prg";
    std::ofstream(path, std::ios::binary).write(prg.data(), static_cast<std::streamsize>(prg.size()));
    EXPECT_EQ(app->Load(path.string(), 8), 0);
    testing::internal::GetCapturedStdout();
    Computer* c64 = app->GetComputer();
    EXPECT_EQ(c64->getRAM().peek(0x0801), 0x55);
    EXPECT_EQ(c64->getRAM().peek(0x0C00), 0x55);
    EXPECT_EQ(c64->getRAM().peek(0x2D), 0x01);
    EXPECT_EQ(c64->getRAM().peek(0x2E), 0x0C);
    EXPECT_EQ(c64->getRAM().peek(0xAE), 0x01);
    EXPECT_EQ(c64->getRAM().peek(0xAF), 0x0C);
}

TEST(MainApplicationExitCode, FollowsTheRunStatusWord)
{
    struct Case {
        uint32_t status;
        int32_t exitCode;
    };
    const Case cases[] = {
        {0, 0},
        {RunStatusTestMode, 0},
        {RunStatusTestMode | RunStatusTestResult | 42, 42},
        {RunStatusTestMode | RunStatusTestResult | 0xFF, 255},
        {RunStatusTestMode | RunStatusCycleLimit, 1},
        // A result written in the same cycle as the limit wins.
        {RunStatusTestMode | RunStatusTestResult | RunStatusCycleLimit | 5, 5},
    };
    ArgumentMap none;
    MainApplication app(none);
    const uint32_t saved = ProcessRunStatus().load();
    for (const Case& c : cases) {
        ProcessRunStatus().store(c.status);
        EXPECT_EQ(app.GetExitCode(), c.exitCode) << std::hex << c.status;
    }
    ProcessRunStatus().store(saved);
}

}  // namespace
