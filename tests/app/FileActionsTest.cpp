// The application's file actions: unpacking archives with the installed 7-Zip
// into fresh folders (and refusing what would reach outside them), opening
// documents through a replaceable starter, loading into the drives, and finished
// result downloads unpacked and listed under their entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "ArchiveFixtures.h"
#include "BasicProgram.h"
#include "TestSupport.h"
#include "app/ArchiveUnpack.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"
#include "drive/DriveTestSupport.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileIcons.h"
#include "net/FileQueryManagerExplorer.h"
#include "net/InternetDownloadManager.h"
#include "net/NetTestSupport.h"

using namespace zarn::test;
namespace fs = std::filesystem;

namespace {

// The tests look messages up in the menu by these two ids. A failed unpacking leaves both: the
// unzip message begins with the UnzipFailed text, and the error message begins with the line
// "Unzip". The reason follows in each.
constexpr int32_t MessageError = 7;
constexpr int32_t MessageUnzip = 13;

std::string ReadText(const fs::path& path)
{
    // A file that is missing or can't be opened yields an empty string rather than an exception,
    // so a comparison with the expected text fails and the test goes on.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before the next line hands it to 7-Zip or the application.
    std::ofstream(path, std::ios::binary) << text;
}

// Every path below the folder, relative to it, sorted.
std::vector<std::string> Tree(const fs::path& folder)
{
    std::vector<std::string> paths;
    // With the error code form, a missing folder gives an empty list instead of throwing. The
    // iterator doesn't descend into linked directories, so a link is listed as a single path.
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().lexically_relative(folder).string());
    // Directory order is unspecified; sorting lets callers compare against a fixed list, in which
    // a folder comes before its contents ("docs", then "docs/readme.txt").
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Gives each test a scratch folder that doubles as the documents folder, and a library folder
// inside it for the archives. The library lies one level down so that an archive climbing out of
// its target still lands inside the scratch folder, where a test can look for it.
class FileActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = scratchDir();
        // Must be set before start(), which writes its settings to ZARN/ZARN.ini below this folder
        // for LoadConfigurationFile to pick up.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        library_ = scratch_ / "library";
        fs::create_directories(library_);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // The start-up up to the settings, with the menu of the program; `machine`
    // adds the C64 and the drives.
    std::unique_ptr<MainApplication> start(const std::string& settings = "", bool machine = false)
    {
        if (!settings.empty()) {
            fs::create_directories(scratch_ / "ZARN");
            WriteText(scratch_ / "ZARN" / "ZARN.ini", settings);
        }
        const char* words[] = {"zarn"};
        ArgumentMap arguments;
        // GoogleTest allows one stdout capture at a time. This one ends before start() returns, so
        // a test can begin its own capture afterwards but must not hold one while calling start().
        testing::internal::CaptureStdout();
        EXPECT_EQ(ParseCommandLine(arguments, 1, words), ArgumentsAccepted);
        auto app = std::make_unique<MainApplication>(arguments);
        EXPECT_TRUE(app->InitWithoutConfig());
        EXPECT_TRUE(app->InitGUIManager((fs::path(ZARN_PROGRAM_PATH).parent_path() / "GUI.xml").string()));
        EXPECT_TRUE(app->LoadConfigurationFile());
        EXPECT_TRUE(app->InitWithConfiguration());
        // Same order as the full start-up: recorder, computer, drives. The file and download tests
        // do without the machine; inserting a disc needs it.
        if (machine) {
            app->InitPlaybackRecorder();
            EXPECT_TRUE(app->InitComputer());
            EXPECT_TRUE(app->InitDrives());
        }
        testing::internal::GetCapturedStdout();
        return app;
    }

    // Returns the text of the first active message with this id, or an empty string if there is
    // none. Comparing with "" therefore tells whether a message is showing.
    static std::string Message(MainApplication& app, int32_t id)
    {
        std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
        app.GetGUIManager()->GetActiveMessages(messages);
        for (const auto& message : messages)
            if (message->id == id)
                return message->text;
        return {};
    }

    bool HaveSevenZip() const { return !FindSevenZip("").empty(); }

    fs::path scratch_;
    fs::path library_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper, the test would carry on. It calls a fixture method and so works only in tests of this
// fixture or of one derived from it.
#define REQUIRE_SEVEN_ZIP()                                                     \
    if (!HaveSevenZip())                                                        \
    GTEST_SKIP() << "no 7z or 7zz on the PATH (tools/deps.sh installs 7zip)"

}  // namespace

TEST_F(FileActionsTest, ArchivesUnpackIntoAFreshFolderBesideThemEachTime)
{
    REQUIRE_SEVEN_ZIP();
    const fs::path archive = library_ / "archive.zip";
    WriteText(archive, MakeZip({{"game.d64", "disc"}, {"docs/", ""}, {"docs/readme.txt", "read me"}}));
    auto app = start();
    // The archive is unchanged between the passes. The first takes the free name "archive"; the
    // second finds that folder there and must move on to "archive(1)" rather than unpack over it.
    for (const char* folder : {"archive", "archive(1)"}) {
        app->OnFileAction(FileAction::Decompress, archive.string());
        EXPECT_EQ(Tree(library_ / folder), (std::vector<std::string>{"docs", "docs/readme.txt", "game.d64"})) << folder;
        EXPECT_EQ(ReadText(library_ / folder / "docs" / "readme.txt"), "read me");
        EXPECT_EQ(Message(*app, MessageUnzip), ZARNMenu::GetGUIText("Unzipped"));
    }
}

TEST_F(FileActionsTest, UnpackFoldersAreNamedAfterTheArchiveAndNeverReused)
{
    auto app = start();
    fs::create_directories(library_ / "taken");
    fs::create_directories(library_ / "taken(1)");
    // The link's target doesn't exist, so fs::exists, which follows links, would call the name
    // free. The case below expects "dangling(1)", which needs a check of the link itself.
    fs::create_directory_symlink("/nowhere", library_ / "dangling");
    const struct {
        std::string path;
        std::string target;
    } cases[] = {
        {(library_ / "Game.ZIP").string(), (library_ / "Game").string()},
        {(library_ / "pack.tar.gz").string(), (library_ / "pack.tar").string()},
        {(library_ / "taken.zip").string(), (library_ / "taken(2)").string()},
        {(library_ / "dangling.zip").string(), (library_ / "dangling(1)").string()},  // a link is taken too
        {(library_ / "noname").string(), (library_ / "noname").string()},
        {library_.string() + "/", ""},
    };
    // Only the last extension is dropped, in either case: pack.tar.gz becomes pack.tar. With
    // "taken" and "taken(1)" present the next name is "taken(2)". A path ending in a slash has no
    // file name and gives an empty target.
    for (const auto& c : cases)
        EXPECT_EQ(app->SplitPath(c.path), c.target) << c.path;

    // After the 999th numbered name there is none left.
    for (int n = 1; n <= 999; ++n)
        fs::create_directory(library_ / ("full(" + std::to_string(n) + ")"));
    // Without this folder the plain name would still be free and SplitPath would return it,
    // however many numbered ones exist.
    fs::create_directory(library_ / "full");
    EXPECT_EQ(app->SplitPath((library_ / "full.zip").string()), "");
}

TEST_F(FileActionsTest, ArchivesReachingOutsideTheirFolderAreRefusedAndLeaveNothing)
{
    REQUIRE_SEVEN_ZIP();
    const fs::path outside = scratch_ / "outside";
    fs::create_directories(outside);
    WriteText(outside / "victim.txt", "untouched");
    const std::string out = outside.string();
    // Each archive takes another way out: a parent path, an absolute path, a symbolic link (type
    // '2') that a later entry writes through, a hard link (type '1') to an existing file, a
    // backslash path, or a link alone. Most also carry a harmless entry, so a partial unpacking
    // would leave something behind to find.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"climb.tar", MakeTar({{"ok.txt", "x"}, {"../climbed.txt", "x"}})},
        {"absolute.tar", MakeTar({{"ok.txt", "x"}, {out + "/absolute.txt", "x"}})},
        {"link.tar", MakeTar({{"out", "", '2', out}, {"out/through.txt", "x"}})},
        {"relative-link.tar", MakeTar({{"sub/", "", '5'}, {"sub/up", "", '2', "../../outside"}, {"sub/up/x.txt", "x"}})},
        {"hard-link.tar", MakeTar({{"victim", "", '1', out + "/victim.txt"}})},
        {"link.zip", MakeZip({{"ok.txt", "x"}, {"out", "", '2', out}, {"out/through.txt", "x"}})},
        {"windows.zip", MakeZip({{"ok.txt", "x"}, {"..\\climbed.txt", "x"}})},
        {"relative-link.zip", MakeZip({{"ok.txt", "x"}, {"up", "", '2', "../../outside"}})},
    };
    auto app = start();
    for (const auto& c : cases) {
        const fs::path archive = library_ / c.name;
        WriteText(archive, c.bytes);
        // link.tar and link.zip share the target "link", as the two relative-link archives share
        // theirs. The name is free again for the second because the first refusal must leave
        // nothing.
        const std::string target = app->SplitPath(archive.string());
        std::string reason;
        EXPECT_NE(app->Unzip(archive.string(), target, &reason), 0) << c.name;
        // symlink_status doesn't follow links, so even a dangling link left at the target would
        // count as a leftover.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name << ": " << reason;
        EXPECT_EQ(Tree(outside), std::vector<std::string>{"victim.txt"}) << c.name;
        EXPECT_EQ(ReadText(outside / "victim.txt"), "untouched") << c.name;
        EXPECT_NE(Message(*app, MessageUnzip).find(reason), std::string::npos) << c.name;
    }
    // From library/climb, "../climbed.txt" lands in the library, which the next line checks; this
    // one covers a climb from one folder deeper.
    EXPECT_FALSE(fs::exists(scratch_ / "climbed.txt"));
    EXPECT_FALSE(fs::exists(library_ / "climbed.txt"));
}

TEST_F(FileActionsTest, FailuresOf7ZipAreReportedWithTheirCode)
{
    REQUIRE_SEVEN_ZIP();
    const fs::path corrupt = library_ / "corrupt.zip";
    // The file starts with the signature of a ZIP entry but has no valid structure after it, so
    // the failure comes from 7-Zip itself, whose exit code 2 means a fatal error.
    WriteText(corrupt, std::string("PK\x03\x04", 4) + "this is no archive");
    auto app = start();
    app->OnFileAction(FileAction::Decompress, corrupt.string());
    const std::string message = Message(*app, MessageUnzip);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the translated failure text and a line break, with the reason after it.
    EXPECT_EQ(message.rfind(ZARNMenu::GetGUIText("UnzipFailed") + "\n", 0), 0u) << message;
    EXPECT_NE(message.find("7-Zip ended with exit code 2"), std::string::npos) << message;
    EXPECT_EQ(Message(*app, MessageError), "Unzip\n7-Zip ended with exit code 2");
    EXPECT_FALSE(fs::exists(library_ / "corrupt"));
}

TEST_F(FileActionsTest, ArchiveNamesAreNeitherCommandTextNorWildcards)
{
    REQUIRE_SEVEN_ZIP();
    // Quotes, a semicolon and $(x) would be split or expanded if the name went through a shell. It
    // has to reach 7-Zip as one unchanged argument.
    const fs::path quoted = library_ / "it's a \"game\"; $(x) (v1).zip";
    WriteText(quoted, MakeZip({{"in.txt", "quoted"}}));
    const fs::path starred = library_ / "a*.zip";
    WriteText(starred, MakeZip({{"star.txt", "star"}}));
    // 7-Zip expands wildcards in archive names by itself, and "a*.zip" matches this file too. If
    // the name were taken as a pattern, other.txt could turn up; the listing at the end allows
    // star.txt alone.
    WriteText(library_ / "ab.zip", MakeZip({{"other.txt", "other"}}));
    auto app = start();
    for (const fs::path& archive : {quoted, starred}) {
        const std::string target = app->SplitPath(archive.string());
        std::string reason;
        EXPECT_EQ(app->Unzip(archive.string(), target, &reason), 0) << reason;
    }
    EXPECT_EQ(ReadText(library_ / "it's a \"game\"; $(x) (v1)" / "in.txt"), "quoted");
    EXPECT_EQ(Tree(library_ / "a*"), std::vector<std::string>{"star.txt"});
}

TEST_F(FileActionsTest, ASevenZipSettingNamingNoProgramFails)
{
    const fs::path archive = library_ / "game.zip";
    WriteText(archive, MakeZip({{"in.txt", "x"}}));
    auto app = start("7ZIP=" + (scratch_ / "no-such-7z").string() + "\r\n");
    std::string reason;
    // The code is an errno value here, not a 7-Zip exit code, because no program could be started.
    // That is also why this test runs without 7-Zip installed.
    EXPECT_EQ(app->Unzip(archive.string(), app->SplitPath(archive.string()), &reason), ENOENT);
    EXPECT_EQ(Message(*app, MessageUnzip).rfind(ZARNMenu::GetGUIText("UnzipFailed"), 0), 0u);
    EXPECT_NE(reason.find("no-such-7z"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(library_ / "game"));
}

TEST_F(FileActionsTest, ASevenZipSettingRelativeToTheWorkingFolderIsFound)
{
    REQUIRE_SEVEN_ZIP();
    const fs::path archive = library_ / "game.zip";
    WriteText(archive, MakeZip({{"in.txt", "relative"}}));
    fs::create_directories(scratch_ / "tools");
    // The link makes "tools/7z" a valid path only when seen from the scratch folder, so the
    // setting can't be found from the folder the tests run in.
    fs::create_symlink(FindSevenZip(""), scratch_ / "tools" / "7z");
    auto app = start("7ZIP=tools/7z\r\n");
    // The working folder belongs to the whole process. It is changed after start(), so the setting
    // has to be resolved when unpacking, and it is put back before the checks so that later tests
    // aren't affected.
    const fs::path before = fs::current_path();
    fs::current_path(scratch_);
    std::string reason;
    const int32_t code = app->Unzip(archive.string(), app->SplitPath(archive.string()), &reason);
    fs::current_path(before);
    EXPECT_EQ(code, 0) << reason;
    EXPECT_EQ(ReadText(library_ / "game" / "in.txt"), "relative");
}

TEST_F(FileActionsTest, ArchivesPastTheLimitsAreRefusedBeforeUnpacking)
{
    REQUIRE_SEVEN_ZIP();
    const std::string program = FindSevenZip("");
    const fs::path archive = library_ / "big.tar";
    // Three entries of 600 + 600 + 1 = 1201 bytes, which the limits below are set around.
    WriteText(archive, MakeTar({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}, {"c", "c"}}));
    // The limits are total bytes, then number of entries. 1201 bytes exceed 1000; three entries
    // exceed 2 even with bytes to spare; three entries against a limit of 3 pass, so the limit
    // itself is still allowed.
    const struct {
        UnpackLimits limits;
        int32_t code;
    } cases[] = {
        {{1000, 100}, EFBIG},  // 1201 bytes
        {{5000, 2}, EFBIG},    // three entries
        {{5000, 3}, 0},
    };
    for (const auto& c : cases) {
        const fs::path target = library_ / "big";
        const UnpackResult result = UnpackArchive(program, archive.string(), target.string(), c.limits);
        EXPECT_EQ(result.code, c.code) << result.text;
        EXPECT_EQ(fs::exists(target), c.code == 0);
        // The last case unpacks for real. Removing the target after each case gives every one the
        // same starting point.
        fs::remove_all(target);
    }
}

TEST_F(FileActionsTest, DocumentsOpenThroughXdgOpenOnlyWhenInert)
{
    const fs::path clip = library_ / "clip.mp4";
    const fs::path script = library_ / "notes.txt";
    const fs::path program = library_ / "demo.prg";
    for (const fs::path& file : {clip, script, program})
        WriteText(file, "x");
    // The execute permission alone must get this file refused, despite its harmless .txt name.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    auto app = start();
    std::vector<std::vector<std::string>> started;
    // Stands in for starting a process: it records the argument list and returns 0 for success, so
    // no real opener runs. The path must arrive as a separate argument, not as part of a command
    // line.
    app->SetProcessStarter([&](const std::vector<std::string>& arguments) {
        started.push_back(arguments);
        return 0;
    });
    app->OnFileAction(FileAction::OpenDocument, clip.string());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", clip.string()}));

    for (const fs::path& refused : {script, program, library_ / "missing.txt"}) {
        // Clears the previous file's error, so that the message found below can only come from
        // this one. The count staying at 1 shows that nothing was started.
        app->GetGUIManager()->RemoveMessage(MessageError);
        app->OnFileAction(FileAction::OpenDocument, refused.string());
        EXPECT_EQ(started.size(), 1u) << refused;
        EXPECT_NE(Message(*app, MessageError), "") << refused;
    }

    // No opener: the user learns why.
    app->SetProcessStarter([](const std::vector<std::string>&) { return ENOENT; });
    app->OnFileAction(FileAction::OpenDocument, clip.string());
    EXPECT_NE(Message(*app, MessageError).find("xdg-open"), std::string::npos);
}

TEST_F(FileActionsTest, DiscActionsInsertIntoTheirDriveAndUnknownActionsDoNothing)
{
    D64Builder builder("GOOD", "GD");
    const std::string disc = (library_ / "good.d64").string();
    WriteBytes(disc, builder.image());
    auto app = start("", true);
    testing::internal::CaptureStdout();
    // None of these values is an insert action, so both drives must stay empty even though the
    // path names a valid disc image.
    for (int32_t action : {0, 12, -1})
        app->OnFileAction(action, disc);
    EXPECT_EQ(app->GetDriveImage(8), "");
    EXPECT_EQ(app->GetDriveImage(9), "");
    // Drive 9 goes first, while 8 is still empty, so a disc put into the wrong drive or into both
    // would show.
    app->OnFileAction(FileAction::InsertDrive9, disc);
    EXPECT_EQ(app->GetDriveImage(9), disc);
    EXPECT_EQ(app->GetDriveImage(8), "");
    app->OnFileAction(FileAction::InsertDrive8, disc);
    EXPECT_EQ(app->GetDriveImage(8), disc);
    testing::internal::GetCapturedStdout();
}

namespace {

// Tests that download more than once count up from here. Each download gets its own parent
// element, so its list holds no children from an earlier one.
constexpr int32_t ResultEntry = 5000;

// Adds a local HTTP server and runs the whole path: download into the library, unpack if it is an
// archive, then list the result under a menu entry. The server is a fixture member and so outlives
// the application, which is local to the test body.
class DownloadUnpackThreadTest : public FileActionsTest {
protected:
    // Downloads the served file for the result entry, as the search's download
    // manager does, and waits until the browser has listed `count` entries under it.
    std::vector<std::string> DownloadAndList(MainApplication& app, const std::string& served, int32_t entry,
                                             size_t count)
    {
        ZARNMenu::GUIManager& menu = *app.GetGUIManager();
        // The entry must be in the menu before the download starts, since the results become its
        // children and are read back from there.
        if (!menu.FindElement(entry))
            menu.AddElement(nullptr, std::make_shared<ZARNMenu::GUIElementGroup>(&menu, entry, served, 304));
        auto downloads = MakeInternetDownloadManager(&menu, AppElement::SearchStop);
        downloads->StartDownload(entry, server_.Root() + "/files/" + served, library_.string(), &app);
        std::vector<std::string> titles;
        // The condition is checked again as the menu's events are drained, so the titles are
        // rebuilt each time. It accepts more than `count` entries and returns them all, so the
        // caller's comparison still catches surplus ones.
        EXPECT_TRUE(DrainUntil(menu, [&] {
            titles.clear();
            for (const auto& child : menu.GetChildren(menu.FindElement(entry)))
                titles.push_back(child->GetTitle());
            return titles.size() >= count;
        })) << served;
        downloads->StopDownload();
        return titles;
    }

    TestHttpServer server_;
};

}  // namespace

TEST_F(DownloadUnpackThreadTest, FinishedArchivesAreUnpackedIntoFreshFoldersAndListed)
{
    REQUIRE_SEVEN_ZIP();
    const std::string zip = MakeZip({{"level.d64", "disc"}, {"extras/", ""}});
    server_.Serve("/files/Game.ZIP", zip);
    server_.Serve("/files/game.d64", "disc");
    auto app = start();
    app->InitInternet();

    EXPECT_EQ(DownloadAndList(*app, "Game.ZIP", ResultEntry, 2), (std::vector<std::string>{"extras", "level.d64"}));
    EXPECT_EQ(ReadText(library_ / "Game" / "level.d64"), "disc");
    EXPECT_EQ(Message(*app, MessageUnzip), ZARNMenu::GetGUIText("Unzipped"));

    // The same archive again (saved as Game-1.ZIP) lands beside the first, never in it.
    EXPECT_EQ(DownloadAndList(*app, "Game.ZIP", ResultEntry + 1, 2), (std::vector<std::string>{"extras", "level.d64"}));
    // The folder follows the name the download was saved under: Game-1.ZIP gives "Game-1", not
    // "Game(1)".
    EXPECT_TRUE(fs::exists(library_ / "Game-1" / "level.d64"));
    EXPECT_EQ(Tree(library_ / "Game"), (std::vector<std::string>{"extras", "level.d64"}));

    EXPECT_EQ(DownloadAndList(*app, "game.d64", ResultEntry + 2, 1), std::vector<std::string>{"game.d64"});
    // A file that isn't an archive is listed itself, with its full path as the description. at(0)
    // throws on an empty list, where an index would be undefined behaviour.
    auto entry = app->GetGUIManager()->GetChildren(app->GetGUIManager()->FindElement(ResultEntry + 2)).at(0);
    EXPECT_EQ(entry->GetDescription(), (library_ / "game.d64").string());
    app->CloseInternet();
}

TEST_F(DownloadUnpackThreadTest, WithoutUnzipDownloadsTheArchiveItselfIsListed)
{
    server_.Serve("/files/Game.ZIP", MakeZip({{"level.d64", "disc"}}));
    auto app = start("UnzipDownloads=0\r\n");
    app->InitInternet();
    EXPECT_FALSE(app->IsUnzipDownloadsOn());
    // With the setting off, the archive's own name is the single entry, and no folder may appear
    // beside it.
    EXPECT_EQ(DownloadAndList(*app, "Game.ZIP", ResultEntry, 1), std::vector<std::string>{"Game.ZIP"});
    EXPECT_FALSE(fs::exists(library_ / "Game"));
    app->CloseInternet();
}

TEST_F(DownloadUnpackThreadTest, TheBrowserGoesBeforeTheMenuItListsInto)
{
    for (const char* name : {"a.d64", "b.prg", "c.txt"})
        WriteText(library_ / name, name);
    auto app = start();
    app->InitInternet();
    ZARNMenu::GUIManager& menu = *app->GetGUIManager();
    menu.AddElement(nullptr, std::make_shared<ZARNMenu::GUIElementGroup>(&menu, ResultEntry, "Result", 304));
    std::shared_ptr<FileQueryManagerExplorer> browser = app->GetFileBrowser();
    ASSERT_TRUE(browser);
    browser->StartExplore(ResultEntry, library_.string() + "/");
    // Drops the test's own reference. Held any longer, it would keep the browser alive past the
    // release of the menu it lists into.
    browser.reset();
    // The tear-down skipped the internet step: releasing the menu takes the browser
    // and its listing first.
    app->ReleaseGUIManager();
    // Releasing the menu must have taken down the browser and the work pool as well. The `menu`
    // reference above is no longer valid here.
    EXPECT_FALSE(app->GetFileBrowser());
    EXPECT_FALSE(app->GetWorkPool());
}
