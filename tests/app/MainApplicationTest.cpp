// The application object on its own: settings read at start-up, arguments that win
// over them, settings that survive a restart, the machine it assembles (drives on
// the serial bus, REU, MIDI cartridge), loading by extension, exit codes, the pace
// -warp sets. The ROM files are missing here: the machine runs on substitutes and is
// clocked only to count the clock's waits.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "BasicProgram.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/RunStatus.h"
#include "core/SystemClock.h"
#include "drive/CRT.h"
#include "drive/CRTComputerPort.h"
#include "drive/D64.h"
#include "drive/CartridgeTestSupport.h"
#include "drive/DriveTestSupport.h"
#include "drive/MachineSnapshot.h"
#include "drive/SerialBus.h"
#include "machine/Computer.h"
#include "platform/Files.h"
#include "machine/MIDI6850.h"
#include "machine/REU1750.h"

namespace {

// Drives a whole application object through its start-up in a throwaway documents folder and
// checks what it then reports, prints and writes. Most cases write a ZARN.ini first, call start()
// with command-line words, and read the captured start-up text and the application's getters.
// Settings go back to disk when the application object ends, so cases that look at the saved file
// put it in an inner block and read the file after that block. The last test does without the
// fixture and checks how the process-wide run status word turns into an exit code.
class MainApplicationTest : public ::testing::Test {
protected:
    // Points the documents folder at a scratch folder before an application exists, since the data
    // folder is derived from it at start-up. The folder ZARN below it is not created here, so a
    // test that writes nothing sees a first run.
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        dataFolder_ = scratch_ / "ZARN";
    }
    // The environment belongs to the whole process: left set, it would send later tests into this
    // test's folder.
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // Runs the start-up steps up to the REU with the given command line.
    std::unique_ptr<MainApplication> start(std::vector<const char*> words = {})
    {
        // GoogleTest allows one stdout capture at a time. It is closed again before start()
        // returns, so a test can open its own capture afterwards, but must not call start() while
        // one is open.
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartApplication(std::move(words));
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles in void
        // functions only. A failed step is therefore reported and the start-up goes on.
        EXPECT_TRUE(app->InitDrives());
        app->SetupPALNTSC();
        EXPECT_TRUE(app->InitREU(true));
        output_ = testing::internal::GetCapturedStdout();
        return app;
    }

    // Must run before start(), which reads the settings. The file is opened in binary mode so that
    // the bytes, including "\r\n" and NUL, arrive unchanged, and it is replaced as a whole. The
    // stream is a temporary: it is closed, and the text on disk, when the statement ends.
    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(dataFolder_ / "ROMs");
        std::ofstream(dataFolder_ / "ZARN.ini", std::ios::binary) << text;
    }

    // Gives the file byte for byte, or an empty string when it cannot be opened. What an
    // application changed is found here once that application has been destroyed.
    std::string readSettings() const
    {
        std::ifstream in(dataFolder_ / "ZARN.ini", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path scratch_;
    // Where the application is expected to keep ZARN.ini and its folders: ZARN below the scratch
    // folder.
    std::filesystem::path dataFolder_;
    // What the latest start() printed. A second start() in the same test replaces it, so check the
    // first text before starting again.
    std::string output_;
};

// No ZARN.ini is written first, so these values come from the program's own defaults. A changed
// default has to be changed here too.
TEST_F(MainApplicationTest, FirstRunHasTheDefaults)
{
    auto app = start();
    EXPECT_EQ(app->GetDataFolder(), dataFolder_.string());
    EXPECT_EQ(app->GetRomDownloadFolder(), (dataFolder_ / "ROMs").string());
    EXPECT_EQ(app->GetLogFolder(), (dataFolder_ / "Logs").string());
    EXPECT_EQ(app->GetDiskImagesFolder(), dataFolder_.string());
    EXPECT_TRUE(app->IsConsoleOn());
    EXPECT_FALSE(app->IsVersionCheckOn());  // it talks to a server: only when asked for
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
    // ROM files are asked for by index: 0 is the Kernal, and 4 is the one the settings call
    // 1541.E000, as the test of the settings shows.
    EXPECT_EQ(app->GetRomFile(0), "kernal.901227-03.bin");
    EXPECT_EQ(app->GetRomFile(4), "1541-e000.901229-03.bin");
    EXPECT_NE(output_.find("Use PAL\n"), std::string::npos);
    EXPECT_NE(output_.find("No REU configured\n"), std::string::npos);
    EXPECT_NE(output_.find("Library: " + dataFolder_.string() + "\n"), std::string::npos);
}

// Without a password of the user's own anyone on the machine could log in (a built-in
// one is printed in the manual): telnet stays off and the console says why. A set one
// starts it.
TEST_F(MainApplicationTest, TelnetNeedsAPassword)
{
    // Three ways of having no password: the key is there but empty, the section lacks the key, and
    // the settings file has no content at all. All three must end with the same message and no
    // console.
    for (const char* settings : {">Telnet\r\n      Password=\r\n      Port=0\r\n<Telnet\r\n",
                                 ">Telnet\r\n      Port=0\r\n<Telnet\r\n", ""}) {
        // The application of the pass before is destroyed at the end of its pass, so what it saved
        // on the way out is overwritten here and cannot leak into this case.
        writeSettings(settings);
        auto app = start({"-telnet"});
        testing::internal::CaptureStdout();
        app->OpenTelnet();
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(app->GetTelnetConsole(), nullptr) << settings;
        EXPECT_NE(said.find("Telnet is off: the Password of section Telnet in ZARN.ini is empty"), std::string::npos)
            << settings << said;
    }
    // The counterpart: the same section and port with a password set, so the password alone
    // decides between off and listening.
    writeSettings(">Telnet\r\n      Password=abcd12\r\n      Port=0\r\n<Telnet\r\n");
    auto app = start({"-telnet"});
    app->OpenTelnet();
    ASSERT_NE(app->GetTelnetConsole(), nullptr);
    EXPECT_TRUE(app->GetTelnetConsole()->IsListening());
    // Left open: the application ends it before the machine it listens to goes.
}

TEST_F(MainApplicationTest, SettingsAreReadAndArgumentsWinOverThem)
{
    // Each value differs from its default, so a setting that is not read shows up. LogPath stands
    // both at the top level and in the section Logging, with different paths, to tell which one is
    // used.
    writeSettings(
        "NTSC=1\r\nConsoleVisible=0\r\nDiskImagesPath=/discs\r\nLastREU=128\r\nDiskDrive9Active=1\r\n"
        "DiskDriveSelected=9\r\nCheckVersion=0\r\nLogPath=/ignored\r\n>Commands\r\n      Command2=DIR\r\n<Commands\r\n"
        ">Logging\r\n      LogPath=/var/zarnlogs\r\n<Logging\r\n>ROM\r\n      Kernal=my-kernal.bin\r\n"
        "      1541.E000=my-e000.bin\r\n<ROM\r\n");
    {
        // The inner block ends this application before the second one starts, so the two never
        // hold the same settings file at the same time.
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
    // The arguments contradict the settings one by one: -pal against NTSC=1, 512 KB against 128,
    // drive 9 off against active, e.bin against my-e000.bin. Any value still coming from the file
    // fails below.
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
    // 300 is a well-formed number but not a size on offer. It is not rounded to a neighbouring
    // size: the result is 0, the same as no REU at all.
    writeSettings("LastREU=300\r\n");
    auto app = start();
    EXPECT_EQ(app->GetReuSize(), 0);
    EXPECT_NE(output_.find("No REU configured\n"), std::string::npos);
}

TEST_F(MainApplicationTest, ChangedSettingsSurviveARestart)
{
    {
        // Leaving the block destroys the application, and the changed norm is in the file after
        // that. The second start() further down then has nothing but the file to learn it from.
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
    // The length is given because a string built from the literal alone would stop at the NUL
    // after "Broken=", with 15 characters. The 19 bytes are the 18 written out plus the literal's
    // own terminating NUL.
    writeSettings(std::string("NTSC=1\r\nBroken=\0\r\n", 19));
    auto app = start();
    // NTSC=1 stands before the bad byte and is still not applied: a file with a NUL in it is
    // refused as a whole, not used up to that point.
    EXPECT_FALSE(app->IsNTSC());
    EXPECT_TRUE(std::filesystem::exists(dataFolder_ / "ZARN.ini.bad"));
    EXPECT_NE(output_.find("creating an empty file now"), std::string::npos);
    // Ends the application before the copy is read, so that a save at exit has already happened
    // and would show if it touched ZARN.ini.bad.
    app.reset();
    std::ifstream kept(dataFolder_ / "ZARN.ini.bad", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    // The first line, "NTSC=1\r\n", is exactly 8 bytes long. Finding it in the copy shows that the
    // user's text was kept and not an empty file.
    EXPECT_EQ(text.substr(0, 8), "NTSC=1\r\n");
}

TEST_F(MainApplicationTest, SettingsAfterALineThatEndsTheFileAreReportedAndKept)
{
    // The format ends the settings at an empty line or a "<" line at the top level:
    // what follows is not applied, but nothing of it may be lost when the settings
    // are saved at exit, and the file as it was is kept as ZARN.ini.bak.
    for (const std::string stop : {"\r\n", "<Stray\r\n"}) {
        SCOPED_TRACE(stop);
        // The pass before leaves a ZARN.ini and a ZARN.ini.bak behind. Without a fresh folder that
        // old copy could satisfy or upset the checks on ZARN.ini.bak below.
        std::filesystem::remove_all(dataFolder_);
        writeSettings("NTSC=1\r\n" + stop + "LastREU=512\r\n>Commands\r\n      Command2=DIR\r\n<Commands\r\n");
        // Taken before the start, because the application writes its own version over the file at
        // exit and the backup is compared with this text.
        const std::string original = readSettings();
        {
            auto app = start();
            EXPECT_TRUE(app->IsNTSC());
            EXPECT_EQ(app->GetReuSize(), 0);
            EXPECT_EQ(app->GetCommand(2), "LIST");
            EXPECT_NE(output_.find("ZARN.ini: reading stopped at line 2 "), std::string::npos) << output_;
            EXPECT_NE(output_.find("kept as " + (dataFolder_ / "ZARN.ini.bak").string()), std::string::npos);
        }
        const std::string saved = readSettings();
        // Each line is looked for on its own, since the saved file need not have the order of the
        // original. The six blanks before Command2 count as part of the line.
        for (const char* line : {"NTSC=1\r\n", "LastREU=512\r\n", "      Command2=DIR\r\n", "<Commands\r\n"})
            EXPECT_NE(saved.find(line), std::string::npos) << line << " lost:\n" << saved;
        std::string backup;
        ASSERT_TRUE(zarn::platform::ReadWholeFile(dataFolder_ / "ZARN.ini.bak", 1 << 20, backup));
        EXPECT_EQ(backup, original);

        // The next run reads the file ZARN wrote: reported again, no second copy.
        auto again = start();
        // output_ now holds the text of the second start. The line number is left open, because
        // the file the application saved may have its stop at another line than 2.
        EXPECT_NE(output_.find("reading stopped at line"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dataFolder_ / "ZARN.ini.bak.1"));
    }
}

// Lines that are no setting (no "=", nothing before it, a name of 200 KB without a
// value) are not used and have no place in the saved file: the program says so and
// keeps the file as it was as ZARN.ini.bak before it saves over it.
TEST_F(MainApplicationTest, LinesThatAreNoSettingsAreReportedAndKeptInACopy)
{
    const std::string longName(200 * 1024, 'k');
    writeSettings("NTSC=1\r\nnot a setting\r\n=5\r\n   \r\n" + longName + "\r\nLastREU=512\r\n");
    const std::string original = readSettings();
    {
        auto app = start();
        EXPECT_TRUE(app->IsNTSC());
        EXPECT_NE(output_.find("ZARN.ini: line 2 and 2 more is no setting"), std::string::npos) << output_;
        EXPECT_NE(output_.find("ZARN.ini: the file as it was is kept as " + (dataFolder_ / "ZARN.ini.bak").string()),
                  std::string::npos)
            << output_;
    }
    std::string backup;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(dataFolder_ / "ZARN.ini.bak", 1 << 20, backup));
    // Compared as a whole, so the copy must hold the rejected lines too, with all 204800
    // characters of the long name.
    EXPECT_EQ(backup, original);
    const std::string saved = readSettings();
    EXPECT_NE(saved.find("NTSC=1\r\n"), std::string::npos) << saved.substr(0, 200);
    EXPECT_NE(saved.find("LastREU=512\r\n"), std::string::npos);
}

TEST_F(MainApplicationTest, AnUnreadableSettingsFileNeverReplacesAnEarlierCopy)
{
    // ZARN.ini.bad is in the way (a folder, then an earlier copy): each refused
    // file gets a name of its own, and no message claims the file was not there.
    std::filesystem::create_directories(dataFolder_ / "ZARN.ini.bad");
    // 19 bytes with a NUL in the middle, which makes the settings unreadable. The length has to be
    // given, or the string would end at that NUL.
    const std::string broken("NTSC=1\r\nBroken=\0\r\n", 19);
    // The first pass finds the plain name taken by the folder and moves on to .1; the second finds
    // .1 taken as well and moves on to .2. The order of the names therefore matters.
    for (const char* kept : {"ZARN.ini.bad.1", "ZARN.ini.bad.2"}) {
        SCOPED_TRACE(kept);
        // The expected name is appended to the broken text, so the two refused files differ and a
        // copy that landed under the wrong name is noticed.
        writeSettings(broken + kept);
        auto app = start();
        EXPECT_NE(output_.find("kept as " + (dataFolder_ / kept).string()), std::string::npos) << output_;
        EXPECT_EQ(output_.find("ZARN.ini file not found"), std::string::npos) << output_;
        std::string text;
        ASSERT_TRUE(zarn::platform::ReadWholeFile(dataFolder_ / kept, 1 << 20, text));
        EXPECT_EQ(text, broken + kept);
    }
    // Read again after both passes: the check inside the loop saw this copy before the second
    // refused file had to be stored.
    std::string first;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(dataFolder_ / "ZARN.ini.bad.1", 1 << 20, first));
    EXPECT_EQ(first, broken + "ZARN.ini.bad.1");
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder_ / "ZARN.ini.bad"));
}

TEST_F(MainApplicationTest, ASettingsFileThatIsALinkIsWrittenThroughTheLink)
{
    std::filesystem::create_directories(dataFolder_ / "ROMs");
    std::filesystem::create_directories(scratch_ / "dotfiles");
    { std::ofstream(scratch_ / "dotfiles" / "zarn.ini", std::ios::binary) << "NTSC=1\r\n"; }
    // A relative link is resolved from the folder it lies in. From ZARN, "../dotfiles/zarn.ini"
    // leads to the dotfiles folder in the scratch folder.
    std::filesystem::create_symlink("../dotfiles/zarn.ini", dataFolder_ / "ZARN.ini");
    {
        auto app = start();
        EXPECT_TRUE(app->IsNTSC());
        // Turns the linked file's NTSC=1 into 0, so a save that went through the link can be told
        // from a file left alone.
        app->SetVideoNorm(false);
    }
    // Renaming a new file over ZARN.ini would replace the link itself by a plain file and leave
    // the target with the old text. The checks here and on the target rule out both.
    EXPECT_TRUE(std::filesystem::is_symlink(dataFolder_ / "ZARN.ini"));
    std::string text;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(scratch_ / "dotfiles" / "zarn.ini", 1 << 20, text));
    EXPECT_NE(text.find("NTSC=0\r\n"), std::string::npos) << text;
}

TEST_F(MainApplicationTest, DiscsNamedOnTheCommandLineSayWhyTheyFail)
{
    const auto looping = scratch_ / "loop.d64";
    // The link names itself, so following it never reaches a file and the system gives up with its
    // error for too many links.
    std::filesystem::create_symlink("loop.d64", looping);
    std::filesystem::create_directories(scratch_ / "folder.d64");
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {scratch_ / "missing.d64", "No such file or directory"},
        {looping, "Too many levels of symbolic links"},
        {scratch_ / "folder.d64", "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The words are bare pointers. They stay valid here because the table of cases outlives
        // the application.
        auto app = start({"-l8", c.path.c_str()});
        const size_t line = output_.find("Load failed: " + c.path.string() + " (");
        ASSERT_NE(line, std::string::npos) << output_;
        // The search begins at the failure line, so a reason printed earlier for something else
        // does not count.
        EXPECT_NE(output_.find(c.reason, line), std::string::npos) << output_.substr(line);
        EXPECT_EQ(app->GetDriveImage(8), "");
    }
}

TEST_F(MainApplicationTest, TheLoadersOwnCodesHaveTheirOwnTexts)
{
    // 80 and 42 are the loaders' codes, not errno values: no C library text for them.
    EXPECT_EQ(MainApplication::ResultText(80), "the file cannot be read");
    EXPECT_NE(MainApplication::ResultText(42).find("not a recording"), std::string::npos);
    EXPECT_EQ(MainApplication::ResultText(ENOENT), "No such file or directory");

    const auto badRecording = scratch_ / "bad.zr";
    { std::ofstream(badRecording, std::ios::binary) << "ZARN but not a recording"; }
    auto app = start();
    // start() stops after the REU and does not set up the recorder, so it is done here before a
    // .zr file is loaded.
    app->InitPlaybackRecorder();
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load((scratch_ / "missing.zarn").string(), 8), 80);
    EXPECT_EQ(app->Load(badRecording.string(), 8), 42);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("missing.zarn: No such file or directory"), std::string::npos) << output;
    EXPECT_NE(output.find(badRecording.string() + " is not a recording"), std::string::npos) << output;
    // On Linux the C library's texts for 80 and 42 speak of a corrupted shared library and a
    // message of desired type. Finding such words would mean that a loader's code had been taken
    // for an errno value.
    for (const char* wrong : {"shared library", "desired type"})
        EXPECT_EQ(output.find(wrong), std::string::npos) << output;
}

TEST_F(MainApplicationTest, ErrorsInGUIXmlAreShownNotOnlyWrittenToADebugOutput)
{
    const auto menu = scratch_ / "GUI.xml";
    {
        // Two errors of different kinds: the strings repeat the key "1", and the second element
        // has the id "x" where a number is needed. InitGUIManager is still expected to succeed, so
        // both are reported without stopping the load.
        std::ofstream(menu) << "<GUI><Strings><A text=\"1\"/><A text=\"2\"/></Strings><Elements>"
                               "<ElementLabel id=\"1\"/><ElementLabel id=\"x\"/></Elements></GUI>";
    }
    ArgumentMap arguments;
    MainApplication app(arguments);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app.InitWithoutConfig());
    EXPECT_TRUE(app.InitGUIManager(menu.string()));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("GUI.xml: \"Strings\": String key not unique"), std::string::npos) << output;
    EXPECT_NE(output.find("GUI.xml: \"Elements\": \"x\" is not a number"), std::string::npos) << output;
    app.ReleaseGUIManager();
}

TEST_F(MainApplicationTest, LoadChoosesByExtension)
{
    auto app = start();
    testing::internal::CaptureStdout();
    // The path ends in a slash, which leaves no name whose extension could be looked at. That has
    // a code of its own, 131.
    EXPECT_EQ(app->Load("folder/", 8), 131);  // no file name
    EXPECT_EQ(app->Load((scratch_ / "notes.txt").string(), 8), 0);
    EXPECT_EQ(app->Load((scratch_ / "missing.zarn").string(), 8), 80);
    // The same kind of failure ends in different codes: a missing snapshot gives 80, a missing
    // program gives 0 and is known by its message alone. The capital letters check that the
    // extension is matched in either case.
    EXPECT_EQ(app->Load((scratch_ / "MISSING.PRG").string(), 8), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Load failed: " + (scratch_ / "MISSING.PRG").string()), std::string::npos);
}

TEST_F(MainApplicationTest, ASnapshotLoadsThroughLoadAndABrokenOneChangesNothing)
{
    // Names a Kernal file that does not exist, so the machine uses its substitute and the test
    // does not depend on ROM files on the computer it runs on.
    const auto missing = (scratch_ / "none.bin").string();
    auto app = start({"-rk", missing.c_str()});
    Computer* c64 = app->GetComputer();
    ASSERT_TRUE(c64);
    const auto path = scratch_ / "state.zarn";
    // One byte serves as the marker: $5A is saved, $11 is written over it, and loading has to
    // bring $5A back.
    c64->getRAM().poke(0x4000, 0x5A);
    std::string error;
    ASSERT_TRUE(SaveSnapshotFile(path, *app->GetClock(), c64, app->GetDrive(8), app->GetDrive(9), &error)) << error;

    c64->getRAM().poke(0x4000, 0x11);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load(path.string(), 8), 0);
    EXPECT_EQ(c64->getRAM().peek(0x4000), 0x5A);

    // A snapshot cut short is refused: failure reported, the machine as it was.
    std::string text;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(path, 64 << 20, text));
    const auto cut = scratch_ / "cut.zarn";
    // The temporary stream is closed at the end of the statement, so the half file is complete on
    // disk before Load opens it.
    std::ofstream(cut, std::ios::binary) << text.substr(0, text.size() / 2);
    // $22 differs from the $5A in the snapshot and from the earlier $11, so a refused file that
    // was applied in part at this address would be seen.
    c64->getRAM().poke(0x4000, 0x22);
    EXPECT_EQ(app->Load(cut.string(), 8), 80);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c64->getRAM().peek(0x4000), 0x22);
    EXPECT_NE(output.find("Load failed: " + cut.string()), std::string::npos);
}

TEST_F(MainApplicationTest, WithoutROMFilesTheMachineIsBuiltFromSubstitutes)
{
    const auto missing = (scratch_ / "none.bin").string();
    auto app = start({"-rk", missing.c_str(), "-rb", missing.c_str(), "-rc", missing.c_str()});
    const std::string output = output_;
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
    // Two bytes of load address, $0801 with the low byte first, then 1024 bytes of content. They
    // fill $0801 to $0C00, so the first free address is $0C01.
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
    // $2D/$2E and $AE/$AF both hold the end address, low byte first: $01 and $0C for $0C01.
    // Pointing at the last byte, $0C00, would be one too low.
    EXPECT_EQ(c64->getRAM().peek(0x2D), 0x01);
    EXPECT_EQ(c64->getRAM().peek(0x2E), 0x0C);
    EXPECT_EQ(c64->getRAM().peek(0xAE), 0x01);
    EXPECT_EQ(c64->getRAM().peek(0xAF), 0x0C);
}

TEST_F(MainApplicationTest, ActiveDrivesAreClockedInTheirSlotsAndShareTheBus)
{
    struct Case {
        std::vector<const char*> words;
        bool drive8, drive9;
    };
    const Case cases[] = {
        {{}, true, false},
        {{"-8", "off", "-9", "on"}, false, true},
        {{"-9", "on"}, true, true},
    };
    for (const Case& c : cases) {
        auto app = start(c.words);
        SystemClock* clock = app->GetClock();
        for (int32_t drive : {8, 9}) {
            DiscDrive1541* d = app->GetDrive(drive);
            ASSERT_TRUE(d);
            const bool active = drive == 8 ? c.drive8 : c.drive9;
            // Drive 8 belongs in slot 1 of the clock and drive 9 in slot 2. A drive that is off
            // still exists and knows the bus, but its slot does not hold it.
            EXPECT_EQ(clock->GetSystem(drive == 8 ? 1 : 2) == d, active) << drive;
            EXPECT_EQ(d->getSerialBus(), app->GetSerialBus());
            EXPECT_EQ(d->getPendingReset(), active ? SystemBase::HardReset : SystemBase::NoReset) << drive;
        }
        // The drives follow the C64 to NTSC and back.
        app->SetVideoNorm(true);
        // Both drives are checked in every case, also the one that is off: it has to follow the
        // norm too, or it would have the wrong one when it is switched on later.
        EXPECT_TRUE(app->GetDrive(8)->isNTSC);
        EXPECT_TRUE(app->GetDrive(9)->isNTSC);
        app->SetVideoNorm(false);
        EXPECT_FALSE(app->GetDrive(9)->isNTSC);
        // Off and on again at run time.
        app->SetDrivePower(8, false);
        EXPECT_FALSE(clock->IsAttached(app->GetDrive(8)));
        // Switching on puts the drive back into slot 1, not into just any free one. In the second
        // case drive 8 was off from the start, so switching it off once more must do no harm.
        app->SetDrivePower(8, true);
        EXPECT_EQ(clock->GetSystem(1), app->GetDrive(8));
    }
}

// -warp promises the maximum speed: the clock never waits for its timer. Without it
// the machine runs in real time, one wait per 50 ms of C64 time.
TEST_F(MainApplicationTest, WarpRunsTheClockWithoutWaitingForItsTimer)
{
    struct Case {
        bool warp;
        uint64_t periods, waits;
    };
    // The status word is shared by the whole process and the runs may leave marks in it. It is put
    // back at the end so that later tests do not see them.
    const uint32_t saved = ProcessRunStatus().load();
    // With -warp 20 periods, a second of C64 time, must pass without a wait. In real time 2
    // periods give 2 waits and cost about a tenth of a second, which keeps the test short.
    for (const Case& c : {Case{true, 20, 0}, Case{false, 2, 2}}) {
        const uint64_t cycles = c.periods * SystemClock::PalCorrectionCycles;
        const std::string limit = std::to_string(cycles);
        std::vector<const char*> words = {"-8", "off", "-limitcycles", limit.c_str()};
        if (c.warp)
            words.push_back("-warp");
        auto app = start(words);
        SystemClock& clock = *app->GetClock();
        // Returns because of -limitcycles; without that limit nothing here would stop the clock.
        // The next check wants the count to be exact, with no cycle past the limit.
        clock.Run();  // on this thread, up to the limit
        EXPECT_EQ(clock.GetCycle(), cycles) << c.warp;
        EXPECT_EQ(clock.GetTimerWaits(), c.waits) << c.warp;
    }
    ProcessRunStatus().store(saved);
}

TEST_F(MainApplicationTest, AShortDiscIsInsertedAndItsSizeIsNamedOnceOnTheConsoleAndInTheLog)
{
    zarn::test::D64Builder builder("SHORT", "SH");
    std::vector<uint8_t> bytes = builder.image();
    // Tracks 31 to 35 have 17 sectors of 256 bytes each, 21760 bytes in all. Taken from the full
    // 174848 that leaves the 153088 bytes named in the message.
    bytes.resize(D64::Size35 - 256 * 17 * 5);  // tracks 31 to 35 cut off
    const auto path = (scratch_ / "short.d64").string();
    zarn::test::WriteBytes(path, bytes);
    auto app = start();
    const auto logPath = scratch_ / "ZARN.log";
    // Set after start() and before Load, so the message about the disc goes to a log in the
    // scratch folder.
    SetLogFilePath(logPath.string());
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load(path, 8), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    // The log path outlives this application, so it is set back to the plain name before anything
    // else is logged.
    SetLogFilePath("ZARN.log");
    const std::string line =
        path + ": 153088 bytes, not a D64 size: the image holds 30 whole tracks; tracks 31 to 35 are missing\n";
    const size_t first = output.find(line);
    EXPECT_NE(first, std::string::npos) << output;
    // Looks for a second copy behind the first. If the first was not found, first + 1 wraps round
    // to 0 and the whole text is searched again, which does no harm.
    EXPECT_EQ(output.find(line, first + 1), std::string::npos) << output;
    EXPECT_EQ(app->GetDrive(8)->getDiscName(), path);
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    EXPECT_NE(log.str().find(line), std::string::npos) << log.str();
}

TEST_F(MainApplicationTest, ADiscThatFailsToLoadLeavesThePreviousDiscInsertedAndRecorded)
{
    zarn::test::D64Builder builder("GOOD", "GD");
    const auto good = (scratch_ / "good.d64").string();
    zarn::test::WriteBytes(good, builder.image());
    // Each refused disc says why on the console (and so in the log).
    struct Bad {
        std::string path;
        std::string reason;
    };
    const std::vector<Bad> bads = {
        {(scratch_ / "huge.d64").string(), "too many for a D64 image"},
        {(scratch_ / "folder.d64").string(), "is a folder"},
        {(scratch_ / "vast.d64").string(), "is larger than 16777216 bytes"},
        {(scratch_ / "bad.g64").string(), "signature \"GCR-1541\" missing"},
        {(scratch_ / "missing.d64").string(), "No such file or directory"},
    };
    // One byte more than 1 MB, to be refused for its number of bytes. It is well below the
    // 16777216 of the other size limit, so the two messages are told apart.
    zarn::test::WriteBytes(bads[0].path, std::vector<uint8_t>((1 << 20) + 1, 0));
    std::filesystem::create_directory(bads[1].path);
    zarn::test::WriteBytes(bads[2].path, {});
    // 17 MB, or 17825792 bytes, is just over the limit of 16777216. The file has to exist before
    // it can be resized, hence the empty write above.
    std::filesystem::resize_file(bads[2].path, 17u << 20);  // sparse
    // 4000 times the letter G: long enough to hold a signature, and right in its first character,
    // but not in the rest.
    zarn::test::WriteBytes(bads[3].path, std::vector<uint8_t>(4000, 0x47));
    {
        auto app = start();
        testing::internal::CaptureStdout();
        // The good disc goes in first, so every refused one after it has something to displace.
        // Load gives 0 for the refused ones as well, so the messages and the drive's state have to
        // tell the outcome.
        EXPECT_EQ(app->Load(good, 8), 0);
        for (const Bad& bad : bads)
            EXPECT_EQ(app->Load(bad.path, 8), 0);
        // No drive 7: nothing is opened or recorded.
        EXPECT_EQ(app->Load(good, 7), 0);
        const std::string output = testing::internal::GetCapturedStdout();
        for (const Bad& bad : bads) {
            const size_t line = output.find("Load failed: " + bad.path + " (");
            ASSERT_NE(line, std::string::npos) << bad.path << "\n" << output;
            // The text is cut at the end of the line, so a reason printed for another of the discs
            // cannot pass for this one.
            EXPECT_NE(output.substr(line, output.find('\n', line) - line).find(bad.reason), std::string::npos)
                << output.substr(line, output.find('\n', line) - line);
        }
        EXPECT_NE(output.find("Load failed: " + good + " (there is no drive 7)"), std::string::npos);
        // The application's record and the drive's own disc name are kept apart and must agree.
        // The record is what ends up in the settings as LastDisk8File.
        EXPECT_EQ(app->GetDriveImage(8), good);
        EXPECT_EQ(app->GetDrive(8)->getDiscName(), good);
        EXPECT_EQ(app->GetDriveImage(9), "");

        // Drive 9 has a record of its own.
        testing::internal::CaptureStdout();
        EXPECT_EQ(app->Load(good, 9), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(app->GetDriveImage(9), good);
        EXPECT_EQ(app->GetDrive(9)->getDiscName(), good);
    }
    // Read after the block, once the application has saved. Neither a refused disc nor the load
    // into drive 7 may have replaced the good name.
    const std::string settings = readSettings();
    EXPECT_NE(settings.find("LastDisk8File=" + good + "\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LastDisk9File=" + good + "\r\n"), std::string::npos) << settings;
}

TEST_F(MainApplicationTest, TheDiscOnTheCommandLineWinsOverTheLastOne)
{
    zarn::test::D64Builder one("ONE", "01"), two("TWO", "02");
    const auto first = (scratch_ / "one.d64").string(), second = (scratch_ / "two.d64").string();
    zarn::test::WriteBytes(first, one.image());
    zarn::test::WriteBytes(second, two.image());
    // one.d64 is a real disc, so drive 8 could well have taken it and the argument has to win.
    // gone.d64 is never written, which makes drive 9 the case of a last disc that has disappeared.
    writeSettings("LastDisk8File=" + first + "\r\nLastDisk9File=" + (scratch_ / "gone.d64").string() + "\r\n");
    auto app = start({"-l8", second.c_str()});
    EXPECT_EQ(app->GetDriveImage(8), second);
    EXPECT_EQ(app->GetDrive(8)->getDiscName(), second);
    EXPECT_NE(output_.find("Drive8: " + second + "\n"), std::string::npos);
    // A last disc that is gone is skipped without a word.
    EXPECT_EQ(output_.find("Drive9:"), std::string::npos);
}

TEST_F(MainApplicationTest, TheCartridgeStaysInsertedUntilTheNextOneReplacesIt)
{
    zarn::test::CartridgeFile file;
    file.chips.push_back({});
    const auto first = (scratch_ / "first.crt").string(), second = (scratch_ / "second.crt").string();
    const auto broken = (scratch_ / "broken.crt").string();
    zarn::test::WriteBytes(first, file.bytes());
    // The second file differs from the first in its name alone, and by that name the two are told
    // apart after the exchange.
    file.name = "SECOND";
    zarn::test::WriteBytes(second, file.bytes());
    std::vector<uint8_t> truncated = file.bytes();
    // 100 bytes keep the header of $40 (64) bytes and 36 bytes of the CHIP packet, which claims
    // $2010, or 8208. That is the failure the message below describes.
    truncated.resize(100);
    zarn::test::WriteBytes(broken, truncated);

    auto app = start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load(first, 8), 0);
    CRT* inserted = app->GetCartridge();
    ASSERT_TRUE(inserted);
    EXPECT_TRUE(inserted->isInserted());
    // A view of the machine's expansion port, used to ask which cartridge is plugged in there,
    // apart from what the application says it has.
    CRTComputerPort port(*app->GetComputer());
    EXPECT_EQ(CRT::PluggedInto(port), inserted);

    EXPECT_EQ(app->Load(broken, 8), 0);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Load failed: " + broken + " (CHIP packet at $40 of $2010 bytes runs past the end of the file)"),
              std::string::npos)
        << output;
    // The pointer is the same as before: the broken file was refused before the inserted cartridge
    // was touched.
    EXPECT_EQ(app->GetCartridge(), inserted);
    EXPECT_EQ(CRT::PluggedInto(port), inserted);

    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Load(second, 8), 0);
    output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("Load failed"), std::string::npos);
    // Asked for afresh, as the cartridge from before has been replaced. The pointer taken earlier
    // is not used from here on.
    ASSERT_TRUE(app->GetCartridge());
    EXPECT_EQ(app->GetCartridge()->getName(), "SECOND");
    EXPECT_EQ(CRT::PluggedInto(port), app->GetCartridge());
}

TEST_F(MainApplicationTest, TheExpansionUnitSitsInIO2UntilDetached)
{
    // The settings and the command line name different sizes, so the 1024 KB found below can come
    // from the argument alone.
    writeSettings("LastREU=128\r\n");
    auto app = start({"-reu", "1024"});
    REU1750* reu = app->GetREU();
    ASSERT_TRUE(reu);
    EXPECT_EQ(reu->getMemorySize(), 1024 * 1024);
    EXPECT_EQ(app->GetComputer()->getIO2().getDevice(), reu);
    EXPECT_NE(output_.find("Attach 1024KB REU\n"), std::string::npos);

    testing::internal::CaptureStdout();
    app->DetachREU();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Dettach 1024KB REU\n");
    EXPECT_FALSE(app->GetREU());
    // Detaching has to empty the IO2 slot as well as drop the unit; otherwise the machine would
    // still reach a device that the application no longer has. The size goes to 0 too.
    EXPECT_EQ(app->GetComputer()->getIO2().getDevice(), nullptr);
    EXPECT_EQ(app->GetReuSize(), 0);
}

TEST_F(MainApplicationTest, TheMidiCartridgeIsPluggedInWhenTheSettingsAskForIt)
{
    struct Case {
        const char* mode;
        MidiMode expected;
    };
    const Case cases[] = {
        {"Cartridge", MidiMode::Cartridge},
        {"SID", MidiMode::SID},
        {"cartridge", MidiMode::None},  // the mode is compared exactly
    };
    for (const Case& c : cases) {
        // The registers are set to 0 for control and 1 for status, and both are read back from the
        // cartridge's layout below. The other modes get the same two lines, which alone must not
        // bring a cartridge.
        writeSettings(std::string(">MIDI\r\n      MidiMode=") + c.mode +
                      "\r\n      MidiCartRegControl=0\r\n      MidiCartRegStatus=1\r\n<MIDI\r\n");
        auto app = start();
        testing::internal::CaptureStdout();
        // start() does not include the MIDI steps, so they are run here, InitMIDI before
        // SetupMIDI.
        EXPECT_TRUE(app->InitMIDI());
        EXPECT_TRUE(app->SetupMIDI());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("MIDI Receive[] Send[] configured\n"), std::string::npos);
        EXPECT_EQ(app->GetMidiMode(), c.expected) << c.mode;
        MIDI6850* cartridge = app->GetMidiCartridge();
        NativeDeviceIO& io1 = app->GetComputer()->getIO1();
        if (c.expected == MidiMode::Cartridge) {
            ASSERT_TRUE(cartridge);
            EXPECT_EQ(io1.getDevice(), cartridge);
            EXPECT_EQ(cartridge->getLayout().controlRegister, 0);
            EXPECT_EQ(cartridge->getLayout().statusRegister, 1);
        } else {
            EXPECT_FALSE(cartridge) << c.mode;
            EXPECT_EQ(io1.getDevice(), nullptr) << c.mode;
        }
        // Called for every mode, so closing must also work when no cartridge was plugged in.
        // Afterwards IO1 has to be empty again.
        app->CloseMIDI();
        EXPECT_EQ(io1.getDevice(), nullptr);
        EXPECT_FALSE(app->GetMidiCartridge());
    }
}

TEST(MainApplicationExitCode, FollowsTheRunStatusWord)
{
    struct Case {
        uint32_t status;
        int32_t exitCode;
    };
    // The test result is the low part of the word and counts when RunStatusTestResult is set: 42
    // gives 42, and $FF gives 255, not -1. A cycle limit without a result gives 1.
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
        // The exit code is worked out from the word at each call, so one application object serves
        // all the cases and needs no start-up.
        ProcessRunStatus().store(c.status);
        EXPECT_EQ(app.GetExitCode(), c.exitCode) << std::hex << c.status;
    }
    ProcessRunStatus().store(saved);
}

}  // namespace
