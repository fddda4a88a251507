// The application's console words (snapshot, ntsc, pal, load, save, rec, stop) on a
// machine built as the program builds it, and the ROM downloads it installs.
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MenuStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "core/Configuration.h"
#include "core/NativeDataBus.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveTestSupport.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "monitor/CommandParameter.h"
#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleState.h"
#include "net/InternetDownloadManager.h"
#include "net/NetTestSupport.h"

namespace {

using namespace zarn::test;

// Sends console words to a MainApplication inside the test process and checks the answer lines
// together with the state left behind: clock, drives, memory, recorder and files. start() builds
// the machine without opening a display or starting the clock, and run() turns the arguments into
// parameters and calls OnConsoleCommand on the test's own thread, so app_ must be set before run()
// is used. Files go into the scratch folder taken in SetUp. The ROM download test builds the
// application with its menu instead, and the last test runs the whole program, because it needs a
// breakpoint to fire on the emulation thread.
class ConsoleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = scratchDir();
        // Set before start() builds the application, so that its start-up steps find the scratch
        // folder as the documents folder and not the user's own.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override
    {
        if (app_)
            app_->CloseInternet();
        // Destroyed before the variable is unset, so that the destructor still runs with the
        // scratch folder in place.
        app_.reset();
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    MainApplication& start(std::vector<const char*> words = {})
    {
        // The start-up's printing is captured and dropped. The capture ends before returning, so
        // that tests can open their own afterwards.
        testing::internal::CaptureStdout();
        app_ = StartApplication(std::move(words));
        EXPECT_TRUE(app_->InitDrives());
        app_->SetupPALNTSC();
        testing::internal::GetCapturedStdout();
        return *app_;
    }

    // The command line split into words as the console splits it.
    ConsoleLines run(const std::string& word, const std::vector<std::string>& arguments = {})
    {
        CommandParameterList parameters = ToCommandParameters(arguments);
        return app_->OnConsoleCommand(word, parameters);
    }

    std::filesystem::path scratch_;
    std::unique_ptr<MainApplication> app_;
};

// The expected answer to an incomplete or wrong load or save: the message first, then the lines
// GetLoadHelpText adds to the same list.
ConsoleLines WithLoadUsage(const std::string& first)
{
    ConsoleLines lines{first};
    GetLoadHelpText(lines);
    return lines;
}

TEST_F(ConsoleCommandsTest, MissingAndWrongArgumentsAnswerAndChangeNothing)
{
    start();
    const std::string error = Attr(ConsoleAttribute::Error);
    struct Case {
        std::string word;
        std::vector<std::string> arguments;
        ConsoleLines expected;
    };
    // The cases run on one machine, one after the other. "LOAD" shows that case is ignored, and
    // "Frobnicate" that the answer names the word in lower case. A lone "D8" is read as the drive,
    // so the file name is what is missing.
    const Case cases[] = {
        {"load", {}, WithLoadUsage("Missing parameter <filename>")},
        {"LOAD", {"D8"}, WithLoadUsage("Missing parameter <filename>")},
        {"save", {}, WithLoadUsage("Missing parameter <type>")},
        {"save", {"PRG"}, WithLoadUsage("Missing parameter <filename>")},
        {"save", {"tape", "x"}, WithLoadUsage("Unknown Parameter <Type>")},
        {"rec", {}, {error + "Missing parameter [Type] and [Filename]"}},
        {"rec", {"s"}, {error + "Missing parameter [Filename]"}},
        {"rec", {"s", "run", "ten"}, {error + "Invalid parameter [Duration]"}},
        {"rec", {"X", "clip"}, {error + "Unknown recording type [x]"}},
        {"stop", {}, {error + "Missing parameter [Type]"}},
        {"stop", {"q"}, {error + "Unknown recording type [q]"}},
        {"Frobnicate", {"1"}, {error + "Application doesn't know the command[frobnicate]"}},
        {"save", {"3d", (scratch_ / "no" / "t.z3d").string()}, {"there is no 3D display to take the template from"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.word, c.arguments), c.expected) << c.word;
    // The refused rec cases must not have started anything, not even the one whose type and name
    // were good and whose duration was not.
    EXPECT_FALSE(app_->GetPlaybackRecorder()->IsRecording());
}

TEST_F(ConsoleCommandsTest, NtscAndPalSwitchTheClock)
{
    MainApplication& app = start();
    EXPECT_TRUE(run("NTSC").empty());
    EXPECT_TRUE(app.IsNTSC());
    // Flag and clock are checked together, since a switch that changed IsNTSC() alone would leave
    // the clock on its old count.
    EXPECT_EQ(app.GetClock()->GetCorrectionCycleCount(), 51136);
    EXPECT_TRUE(run("pal").empty());
    EXPECT_FALSE(app.IsNTSC());
    EXPECT_EQ(app.GetClock()->GetCorrectionCycleCount(), 49262);
}

TEST_F(ConsoleCommandsTest, LoadPicksTheDriveByItsWord)
{
    MainApplication& app = start({"-9", "on"});
    const std::string disc = (scratch_ / "game.d64").string();
    // 174848 bytes are 683 sectors of 256, the size of a plain 35-track D64.
    std::ofstream(disc, std::ios::binary) << std::string(174848, '\0');

    // The quotes are part of the argument and must be gone from the stored path. The check of
    // drive 8 shows that D9 sent the disc to drive 9 alone.
    EXPECT_TRUE(run("LOAD", {"D9", "\"" + disc + "\""}).empty());
    EXPECT_EQ(app.GetDriveImage(9), disc);
    EXPECT_NE(app.GetDriveImage(8), disc);
    EXPECT_TRUE(run("load", {disc}).empty());
    EXPECT_EQ(app.GetDriveImage(8), disc);
    // A path that names no file gets its own text, not the C library's for 131.
    EXPECT_EQ(run("load", {(scratch_ / "").string()}), ConsoleLines{"the path names no file"});
}

TEST_F(ConsoleCommandsTest, LoadSaysWhyAFolderAFileWithoutExtensionOrABrokenScriptIsNotLoaded)
{
    start();
    std::ofstream(scratch_ / "README") << "no extension\n";
    std::ofstream(scratch_ / "broken.as") << "void OnLoad(bool again) { int x = ; }\n";
    std::filesystem::create_directory(scratch_ / "discs");
    EXPECT_EQ(run("load", {(scratch_ / "discs").string()}),
              ConsoleLines{"the path names a folder, which is not a kind of file that can be loaded"});
    EXPECT_EQ(run("load", {(scratch_ / "README").string()}),
              ConsoleLines{"a file without an extension is not a kind of file that can be loaded"});
    const ConsoleLines broken = run("load", {(scratch_ / "broken.as").string()});
    // A fatal check, since front() and back() of an empty list are undefined; three lines leave at
    // least one message between the heading and the closing advice.
    ASSERT_GE(broken.size(), 3u);
    EXPECT_EQ(broken.front(), "the script failed to build");
    EXPECT_TRUE(std::any_of(broken.begin(), broken.end(), [](const std::string& line) {
        // Matches a part of the line, so whatever stands before the name and after the text does
        // not matter.
        return line.find("broken.as] Expected expression value") != std::string::npos;
    }));
    EXPECT_EQ(broken.back(), "Please correct the errors in the script and try again");
}

// A script on which the script engine's compiler fails an assertion ends in the
// console's answer, and the program loads the next script as usual.
TEST_F(ConsoleCommandsTest, LoadOfAScriptThatStopsTheCompilerAnswersAndTheProgramRunsOn)
{
    start();
    std::ofstream(scratch_ / "abort.as") << "grid<float> g = {\n{1.0, 0.=0}\n};\n";
    std::ofstream(scratch_ / "fine.as") << "void OnLoad(bool again) {}\n";
    const ConsoleLines lines = run("load", {(scratch_ / "abort.as").string()});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "the script failed to build");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // The text ends before the signal's number, so any signal satisfies it.
        return line.find("abort.as] stopped the script engine with signal") != std::string::npos;
    })) << lines[1];
    EXPECT_EQ(lines.back(), "Please correct the errors in the script and try again");
    EXPECT_TRUE(run("load", {(scratch_ / "fine.as").string()}).empty());
}

TEST_F(ConsoleCommandsTest, SaveWritesTheProgramTheMachineHolds)
{
    MainApplication& app = start();
    NativeDataBus& bus = *app.GetComputer()->getDataBus();
    // The link $0807 is $0801 plus 2 bytes of link, 2 of line number, the token and a zero; the
    // two zeros found there end the program.
    const uint8_t program[] = {0x07, 0x08, 0x0A, 0x00, 0x80, 0x00, 0x00, 0x00};  // 10 END
    for (size_t i = 0; i < sizeof program; ++i)
        bus.write(0x0801 + static_cast<int32_t>(i), program[i]);
    // $2B/$2C hold the start of the program, $0801, and $2D/$2E the address just past it: $0801 +
    // 8 = $0809. The bytes alone would not tell where the program ends, so the pointers have to be
    // set along with them.
    for (auto [address, value] : {std::pair{0x2B, 0x01}, {0x2C, 0x08}, {0x2D, 0x09}, {0x2E, 0x08}})
        bus.write(address, value);

    const std::filesystem::path file = scratch_ / "end.prg";
    EXPECT_TRUE(run("save", {"prg", file.string()}).empty());
    // The file begins with the load address, low byte first. Both strings are built with a length,
    // as the program holds zeros that would otherwise cut it short.
    EXPECT_EQ(ReadFileText(file), std::string("\x01\x08", 2) + std::string(reinterpret_cast<const char*>(program), 8));

    // A failed save names what failed and leaves no file behind.
    const std::filesystem::path missing = scratch_ / "no-such-folder" / "end.prg";
    EXPECT_EQ(run("save", {"prg", missing.string()}), ConsoleLines{"No such file or directory"});
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    // The disc of drive 8 as a G64 image.
    EXPECT_TRUE(run("save", {"D8", (scratch_ / "d8.g64").string()}).empty());
    EXPECT_EQ(ReadFileText(scratch_ / "d8.g64").substr(0, 8), "GCR-1541");
}


// `save d8` writes what the file's name names: a D64 for ".d64", which loads back as
// the same disc; a disc a D64 cannot hold is refused with the reason.
TEST_F(ConsoleCommandsTest, SaveD8WritesTheFormatItsFileNameNamesAndTheD64LoadsBack)
{
    MainApplication& app = start();
    D64Builder builder("BACK", "05");
    builder.addFile({"FILE", Pattern(2000, 6)});
    const std::string disc = WriteDiscFile(scratch_ / "disc.d64", builder);
    ASSERT_TRUE(run("load", {"d8", disc}).empty());
    const std::string copy = (scratch_ / "copy.d64").string();
    EXPECT_TRUE(run("save", {"d8", copy}).empty());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole disc images.
    EXPECT_TRUE(ReadFileText(copy) == ReadFileText(disc));
    EXPECT_TRUE(run("load", {"d8", copy}).empty());
    EXPECT_EQ(app.GetDriveImage(8), copy);

    // With the disc out, track 1 counts as not formatted. A D64 holds sector contents and has no
    // place for such a track, so the save must fail and leave no file.
    app.GetDrive(8)->ejectDisc();
    const std::filesystem::path blank = scratch_ / "blank.d64";
    EXPECT_EQ(run("save", {"d8", blank.string()}),
              ConsoleLines{"a D64 cannot hold non-standard tracks: track 1 is not formatted; a .g64 file holds the "
                           "disc as it is"});
    EXPECT_FALSE(std::filesystem::exists(blank));
}

// What the drive wrote onto a disc and no file holds yet is said when the disc goes
// (another one loaded into its drive) and at the end, and no more once it is saved.
TEST_F(ConsoleCommandsTest, AWrittenDiscIsReportedWhenItIsReplacedAndAtTheEnd)
{
    MainApplication& app = start();
    const std::string first = WriteDiscFile(scratch_ / "first.d64", D64Builder("FIRST", "06"));
    const std::string second = WriteDiscFile(scratch_ / "second.d64", D64Builder("SECOND", "07"));
    const auto said = [](const std::string& disc) {
        return "Drive 8: the disc \"" + disc + "\" was written and not saved";
    };
    // Runs one step and returns what it printed; the step must not capture stdout itself, as
    // start() does.
    const auto output = [](const std::function<void()>& step) {
        testing::internal::CaptureStdout();
        step();
        return testing::internal::GetCapturedStdout();
    };
    ASSERT_TRUE(run("load", {"d8", first}).empty());
    WriteOntoTheDisc(*app.GetDrive(8));
    std::string out = output([&] { EXPECT_TRUE(run("load", {"d8", second}).empty()); });
    EXPECT_NE(out.find(said(first)), std::string::npos) << out;
    // The first disc has been reported and is gone, and the second is not written yet, so nothing
    // is left to say.
    EXPECT_EQ(output([&] { app.ReportUnsavedDiscs(); }), "");

    WriteOntoTheDisc(*app.GetDrive(8));
    out = output([&] { app.ReportUnsavedDiscs(); });
    EXPECT_NE(out.find(said(second)), std::string::npos) << out;
    // Saving under another name and in another format counts too: the disc's contents are then in
    // a file.
    EXPECT_TRUE(run("save", {"d8", (scratch_ / "kept.g64").string()}).empty());
    EXPECT_EQ(output([&] { app.ReportUnsavedDiscs(); }), "");
}

TEST_F(ConsoleCommandsTest, SavedStateLoadsBackTheSameMemory)
{
    MainApplication& app = start();
    NativeDataBus& bus = *app.GetComputer()->getDataBus();
    for (int32_t i = 0; i < 256; ++i)
        bus.write(0xC000 + i, i ^ 0x5A);
    const std::string file = (scratch_ / "state.zarn").string();
    EXPECT_TRUE(run("save", {"STATE", file}).empty());
    // Cleared so that a load that restored nothing would be caught.
    for (int32_t i = 0; i < 256; ++i)
        bus.write(0xC000 + i, 0);

    // The menu's text ("Snapshot loaded" with GUI.xml's texts) and the file.
    EXPECT_EQ(run("load", {file}), ConsoleLines{ZARNMenu::GetGUIText("StateLoaded") + ": " + file});
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(bus.read(0xC000 + i), i ^ 0x5A) << i;
}

TEST_F(ConsoleCommandsTest, StateRecordingRunsUntilStopAndIsSaved)
{
    MainApplication& app = start();
    const std::string file = (scratch_ / "run.zr").string();
    // The length is turned down with a notice but the recording starts, whereas a length that is
    // no number, like "ten", stops the command.
    EXPECT_EQ(run("rec", {"state", file, "10"}),
              ConsoleLines{Attr(ConsoleAttribute::Notice) +
                           "Option [Duration] is not available for state recording, stop manually."});
    EXPECT_TRUE(app.GetPlaybackRecorder()->IsRecording());
    EXPECT_EQ(app.GetStateRecordingFile(), file);
    // The short "s" ends what "state" began, and the file appears under the name given at the
    // start.
    EXPECT_TRUE(run("stop", {"s"}).empty());
    EXPECT_FALSE(app.GetPlaybackRecorder()->IsRecording());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(app.GetPlaybackRecorder()->LoadFile(file), 0);
}

TEST_F(ConsoleCommandsTest, MidiRecordingWithoutLengthRunsUntilStop)
{
    MainApplication& app = start();
    const std::filesystem::path file = scratch_ / "tune.mid";
    EXPECT_TRUE(run("rec", {"m", file.string()}).empty());
    // Without a length the end lies beyond any cycle, not before the current one.
    EXPECT_GT(app.GetComputer()->getSID()->getMidiEndCycle(), uint64_t{1} << 62);
    EXPECT_TRUE(run("stop", {"midi"}).empty());
    EXPECT_EQ(ReadFileText(file).substr(0, 4), "MThd");
}

// A save onto an existing FIFO (or a device: as root "save prg /dev/full" replaced the
// device node) is refused with a message and the FIFO stays, as mw, aw and bw do;
// also when the FIFO appears while a recording runs.
TEST_F(ConsoleCommandsTest, SavesRefuseWhatIsNotARegularFile)
{
    start();
    // Makes the FIFO and returns its path. mkfifo fails on a name already in use.
    const auto fifo = [&](const char* name) {
        const std::filesystem::path path = scratch_ / name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
        return path;
    };
    const auto isFifo = [](const std::filesystem::path& path) {
        // symlink_status looks at the entry itself, so a link put in its place would not pass for
        // the FIFO.
        return std::filesystem::is_fifo(std::filesystem::symlink_status(path));
    };
    const struct {
        const char* word;
        const char* type;
        const char* name;
        const char* answer;
    } starts[] = {
        {"save", "prg", "program.prg", "File [%s] is not replaced: it is not a regular file"},
        {"save", "d8", "disc.g64", "File [%s] is not replaced: it is not a regular file"},
        {"save", "state", "machine.zarn", "File [%s] is not replaced: it is not a regular file"},
        {"rec", "s", "run.zr", "Failed to start state recording [%s]: it is not a regular file"},
        {"rec", "m", "tune.mid", "Failed to start MIDI recording [%s]: it is not a regular file"},
    };
    for (const auto& c : starts) {
        const std::filesystem::path path = fifo(c.name);
        // Opening a FIFO for writing normally waits for a reader, and there is none here: a save
        // that tried it could hang the test.
        const ConsoleLines answer = run(c.word, {c.type, path.string()});
        ASSERT_EQ(answer.size(), 1u) << c.name;
        EXPECT_EQ(StripConsoleEscapes(answer[0]), ConsoleFormat(c.answer, path.c_str())) << c.name;
        EXPECT_TRUE(isFifo(path)) << c.name;
    }
    EXPECT_FALSE(app_->GetPlaybackRecorder()->IsRecording());

    // The recordings started on a good name whose place a FIFO took meanwhile.
    const struct {
        const char* type;
        const char* name;
        const char* answer;
    } stops[] = {
        {"s", "later.zr", "Failed to save state recording [%s]: it is not a regular file"},
        {"m", "later.mid", "Failed to save MIDI recording [%s]: it is not a regular file"},
    };
    for (const auto& c : stops) {
        const std::filesystem::path path = scratch_ / c.name;
        EXPECT_TRUE(run("rec", {c.type, path.string()}).empty()) << c.name;
        // This works only while the name is free, so it also shows that the recording has not
        // created its file before the stop.
        fifo(c.name);
        const ConsoleLines answer = run("stop", {c.type});
        ASSERT_EQ(answer.size(), 1u) << c.name;
        EXPECT_EQ(StripConsoleEscapes(answer[0]), ConsoleFormat(c.answer, path.c_str())) << c.name;
        EXPECT_TRUE(isFifo(path)) << c.name;
    }
}

TEST_F(ConsoleCommandsTest, SnapshotWritesTheRecentFramesIntoTheRecordingFolder)
{
    MainApplication& app = start();
    const std::filesystem::path folder = scratch_ / "shots";
    std::filesystem::create_directories(folder);
    // Changed after start(), so the snapshot has to go by the settings as they are when the
    // command runs.
    ConfigurationMap* recording = app.GetSettings()->AddMap("Recording");
    recording->SetWString("RecordingPath", folder.string());
    recording->SetInt("SnapshotCount", 2);

    EXPECT_TRUE(run("snapshot", {"\"title\""}).empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        // rfind with position 0 can match at the start alone, so this tests the prefix; the quotes
        // around the title must be gone.
        EXPECT_EQ(name.rfind("title-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".bmp");
    }
}

// Adds nothing to the fixture; its own name puts the test in a suite that can be picked by a
// filter.
class RomInstallThreadTest : public ConsoleCommandsTest {};

TEST_F(RomInstallThreadTest, ACheckedRomDownloadBecomesTheSettingAndAWrongOneIsRefused)
{
    ZARN_REQUIRE_SHARED(image, "roms/1541-c000.325302-01.bin");
    testing::internal::CaptureStdout();
    // Built with a menu, unlike in start(), so app_ is set directly and TearDown still cleans it
    // up.
    app_ = StartApplicationWithMenu({});
    testing::internal::GetCapturedStdout();
    app_->InitInternet();
    auto roms = app_->GetRomDownloadManager();
    ASSERT_TRUE(roms);
    TestHttpServer server;
    const std::filesystem::path folder = scratch_ / "downloads";
    std::filesystem::create_directories(folder);
    const auto settingOf = [this](const char* key) {
        std::string value;
        app_->GetSettings()->FindMap("ROM")->GetWString(key, value);
        return value;
    };
    const std::string before = settingOf("1541.C000");

    // A body of 100 equal bytes cannot pass for the ROM, so the setting has to stay as it was
    // before.
    server.Serve("/bad.bin", std::string(100, '\x97'));
    roms->StartDownload(1526, server.Root() + "/bad.bin", folder.string(), app_.get());
    roms->StopDownload();  // joins the download thread
    EXPECT_EQ(settingOf("1541.C000"), before);

    server.Serve("/1541-c000.325302-01.bin", ReadFileText(image));
    roms->StartDownload(1526, server.Root() + "/1541-c000.325302-01.bin", folder.string(), app_.get());
    const std::string stored = (folder / "1541-c000.325302-01.bin").string();
    // Read under the application's lock while the download thread may write.
    EXPECT_TRUE(WaitUntil([&] { return app_->GetInstalledRom(3) == stored; }));
    EXPECT_EQ(settingOf("1541.C000"), stored);
}

// A breakpoint's command line runs on the emulation thread: a word that would park
// that thread is refused there instead of waiting for itself.
TEST(ConsoleCommandsProgramTest, BreakpointCommandThatParksTheMachineIsRefused)
{
    // The breakpoint address $E5CD lies in the KERNAL ROM's range, so the images have to be there.
    // The skip inside the loop ends the whole test.
    for (const char* rom : GenuineRomFiles)
        if (sharedFile(rom).empty())
            GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
    const std::filesystem::path scratch = scratchDir();
    ProgramRun run = ScratchRun(scratch);
    run.input = scratch / "input.txt";
    std::ofstream(run.input, std::ios::binary) << "bs 1 \"CPU.PC=$E5CD\" DO \"ntsc\"\n";
    // The limit ends the run. An emulation thread waiting for itself would count no more cycles
    // and so would not reach it.
    run.arguments = {"-con", "yes", "-silent", "-limitcycles", "3000000"};
    AddGenuineRomArguments(run.arguments);
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.exitCode, 1) << result.output;  // the cycle limit, reached: nothing hung
    EXPECT_NE(result.output.find("Command [ntsc] can not run in a breakpoint action"), std::string::npos)
        << result.output;
}

}  // namespace
