// The file browsers against folders made by the tests: what the library search
// and the explorer list, in which order, how far, and what entering, focusing and
// pressing their entries does. The test thread is the menu thread; the listings
// run on a work pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileQueryManagerExplorer.h"
#include "net/FileQueryManagerSearch.h"
#include "platform/WorkPool.h"

using namespace zarn::test;
using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
namespace fs = std::filesystem;

namespace {

constexpr int32_t LibraryId = 1060;
constexpr int32_t ResultId = 5000;
constexpr int32_t RelayId = 4999;

std::string FormatName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.d64", i);
    return name;
}

struct RecordingFileActions : IFileQueryManagerCallback {
    void OnFileAction(int32_t action, const std::string& path) override { actions.push_back({action, path}); }
    std::vector<std::pair<int32_t, std::string>> actions;
};

// Runs `onRedraw` once, from inside the menu's drain, when it is asked to redraw.
class RelayGroup : public ZARNMenu::GUIElementGroup {
public:
    using GUIElementGroup::GUIElementGroup;
    bool HandleEvent(const ZARNMenu::GUIEventPtr& event) override
    {
        if (event->GetCode() == GUICode::Redraw && onRedraw) {
            auto call = std::move(onRedraw);
            onRedraw = nullptr;
            call();
        }
        return GUIElementGroup::HandleEvent(event);
    }
    std::function<void()> onRedraw;
};

class FileBrowserThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = scratchDir() / "library";
        fs::create_directories(library_);
        AddGroup(LibraryId, "Library");
        relay_ = std::make_shared<RelayGroup>(&menu_, RelayId, "Relay", 0);
        menu_.AddElement(nullptr, relay_);
    }

    void AddGroup(int32_t id, const std::string& title)
    {
        menu_.AddElement(nullptr, std::make_shared<ZARNMenu::GUIElementGroup>(&menu_, id, title, 304));
    }
    // Files and folders below the library; a name ending in "/" is a folder.
    void Make(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            if (name.back() == '/') {
                fs::create_directories(library_ / name);
            } else {
                fs::create_directories((library_ / name).parent_path());
                std::ofstream(library_ / name) << name;
            }
        }
    }
    std::vector<std::string> Titles(int32_t parentId)
    {
        std::vector<std::string> titles;
        if (auto parent = menu_.FindElement(parentId))
            for (const auto& child : menu_.GetChildren(parent))
                titles.push_back(child->GetTitle());
        return titles;
    }
    ZARNMenu::GUIElementPtr Child(int32_t parentId, const std::string& title)
    {
        if (auto parent = menu_.FindElement(parentId))
            for (const auto& child : menu_.GetChildren(parent))
                if (child->GetTitle() == title)
                    return child;
        return nullptr;
    }
    // Waits until the listing has ended and its requests are carried out.
    void Finish(FileQueryManager& browser)
    {
        ASSERT_TRUE(DrainUntil(menu_, [&] { return !browser.IsRunning(); }));
        menu_.ProcessEvents();
    }
    // Tells the listeners from inside a drain, as the menu's element handlers do.
    void Event(const ZARNMenu::GUIElementPtr& element, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        ASSERT_TRUE(element);
        relay_->onRedraw = [&] {
            menu_.NotifyListeners(element, code, value ? value : GUIElementValue::CreateEmpty(), nullptr);
        };
        menu_.PostEvent(RelayId, GUICode::Redraw);
        menu_.ProcessEvents();
    }
    std::string Path(const std::string& relative) const { return (library_ / relative).string(); }

    ZARNMenu::GUIManager menu_;
    zarn::platform::WorkPool pool_{2};  // goes before the menu, after its items have run
    RecordingFileActions callback_;
    std::shared_ptr<RelayGroup> relay_;
    fs::path library_;
    const std::string stop_ = ZARNMenu::GetGUIText("Stop");
    const std::string search_ = ZARNMenu::GetGUIText("Search");
};

}  // namespace

TEST_F(FileBrowserThreadTest, LibraryListsStopSearchFieldFoldersThenFilesAndHidesStopWhenDone)
{
    Make({"sub1/inner.d64", "Sub2/", "b.PRG", "a.d64", ".hidden.d64", ".dots/x.d64"});
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(false, "*");
    auto stopButton = menu_.FindElement(search->GetStopButtonId());
    ASSERT_TRUE(stopButton);
    EXPECT_TRUE(stopButton->IsVisible());
    Finish(*search);

    EXPECT_EQ(Titles(LibraryId), (std::vector<std::string>{stop_, search_, "sub1", "Sub2", "a.d64", "b.PRG"}));
    EXPECT_FALSE(stopButton->IsVisible());
    ASSERT_TRUE(menu_.GetFocusedElement());
    EXPECT_EQ(menu_.GetFocusedElement()->GetId(), search->GetSearchFieldId());

    auto file = Child(LibraryId, "a.d64");
    EXPECT_EQ(file->GetDescription(), Path("a.d64"));
    ASSERT_TRUE(file->GetTag());
    EXPECT_EQ(file->GetTag()->stringValue, Path("a.d64"));
    EXPECT_EQ(file->GetIcon(), 365);
    EXPECT_EQ(file->GetFontSize(), 10);
    auto folder = Child(LibraryId, "sub1");
    EXPECT_EQ(folder->GetDescription(), "");
    EXPECT_EQ(folder->GetIcon(), 304);
    EXPECT_EQ(folder->GetFontSize(), 10);
}

TEST_F(FileBrowserThreadTest, TypedPatternsSearchTheTreeOrListTheFolder)
{
    Make({"Game.D64", "other.prg", "deep/x/Level.d64", "deep/game.d64", "deep/notgame.d64.txt"});
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(false, "*");
    Finish(*search);
    const struct {
        std::string typed;
        bool recursive;
        std::vector<std::string> listed;  // after the Stop button and the search field
    } cases[] = {
        {"*.d64", true, {"Game.D64", "game.d64", "Level.d64"}},
        {"GAME.d64", true, {"Game.D64", "game.d64"}},  // the name alone, in every folder
        {"", false, {"deep", "Game.D64", "other.prg"}},
        {"*.txt", true, {"notgame.d64.txt"}},
    };
    for (const auto& c : cases) {
        Event(menu_.FindElement(search->GetSearchFieldId()), GUICode::TextEditEnded,
              GUIElementValue::CreateString(c.typed));
        Finish(*search);
        std::vector<std::string> expected{stop_, search_};
        expected.insert(expected.end(), c.listed.begin(), c.listed.end());
        EXPECT_EQ(Titles(LibraryId), expected) << c.typed;
        EXPECT_EQ(search->IsRecursive(), c.recursive) << c.typed;
    }
}

TEST_F(FileBrowserThreadTest, TreeSearchPutsALevelsFilesBeforeItsSubFoldersLastFolderFirst)
{
    Make({"f1", "f2", "s1/a", "s2/b"});
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(true, "*");
    Finish(*search);
    EXPECT_EQ(Titles(LibraryId), (std::vector<std::string>{stop_, search_, "f1", "f2", "b", "a"}));
}

TEST_F(FileBrowserThreadTest, ListingsStopAfterTheEntryThatPassesAThousand)
{
    fs::create_directories(library_ / "many");
    for (int i = 0; i < 1005; ++i)
        std::ofstream(library_ / "many" / FormatName(i));
    Make({"t1.d64", "t2.d64", "t3.d64"});

    // The explorer: at most 1001 file entries.
    AddGroup(ResultId, "Result");
    auto explorer = std::make_shared<FileQueryManagerExplorer>(&menu_, &callback_, pool_);
    explorer->StartExplore(ResultId, Path("many") + "/");
    Finish(*explorer);
    EXPECT_EQ(Titles(ResultId).size(), 1001u);

    // The search counts per level: the sub-level stops at 1001, which ends this
    // level's folder pass, and its file pass still adds one entry.
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(true, "*.d64");
    Finish(*search);
    const std::vector<std::string> titles = Titles(LibraryId);
    ASSERT_EQ(titles.size(), 2u + 1002u);
    EXPECT_EQ(titles[2], "t1.d64");
    EXPECT_EQ(titles[3], FormatName(0));
}

TEST_F(FileBrowserThreadTest, TreeSearchDoesNotFollowLinksToFolders)
{
    Make({"x.d64", "sub/y.d64"});
    fs::create_directory_symlink(".", library_ / "loop");
    fs::create_directory_symlink("..", library_ / "sub" / "back");
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(true, "*.d64");
    Finish(*search);
    EXPECT_EQ(Titles(LibraryId), (std::vector<std::string>{stop_, search_, "x.d64", "y.d64"}));
}

TEST_F(FileBrowserThreadTest, ExplorerListsAFolderOrThePathsFileOnly)
{
    Make({"sub/", "a.d64", "Game [1].d64", "b.txt", ".secret.txt", ".cache/"});
    const struct {
        std::string path;
        std::vector<std::string> listed;
    } cases[] = {
        {Path(""), {"sub", "a.d64", "b.txt", "Game [1].d64"}},
        {Path("a.d64"), {"a.d64"}},
        {Path("A.D64"), {"a.d64"}},
        {Path("Game [1].d64"), {"Game [1].d64"}},  // brackets are no wildcards
        {Path("*.txt"), {"b.txt"}},
        {Path("missing/"), {}},
    };
    int32_t id = ResultId;
    std::vector<std::shared_ptr<FileQueryManagerExplorer>> explorers;  // their entries go with them
    for (const auto& c : cases) {
        AddGroup(++id, c.path);
        explorers.push_back(std::make_shared<FileQueryManagerExplorer>(&menu_, &callback_, pool_));
        explorers.back()->StartExplore(id, c.path);
        Finish(*explorers.back());
        EXPECT_EQ(Titles(id), c.listed) << c.path;
    }
    // Folder entries are small, file entries keep the menu's size in the explorer.
    EXPECT_EQ(Child(ResultId + 1, "sub")->GetFontSize(), 10);
    EXPECT_EQ(Child(ResultId + 1, "sub")->GetIcon(), 304);
    EXPECT_EQ(Child(ResultId + 1, "a.d64")->GetFontSize(), menu_.FindElement(LibraryId)->GetFontSize());
}

TEST_F(FileBrowserThreadTest, EnteringEntriesOpensFoldersAndOffersEachFileItsButtonsOnce)
{
    Make({"sub/Game.D64", "sub/pack.tar.gz", "sub/clip.mp4", "sub/README", "sub/demo.prg"});
    AddGroup(ResultId, "Result");
    auto explorer = std::make_shared<FileQueryManagerExplorer>(&menu_, &callback_, pool_);
    explorer->StartExplore(ResultId, library_.string() + "/");
    Finish(*explorer);

    // Entering the folder entry lists the folder under it, in a child explorer.
    auto sub = Child(ResultId, "sub");
    Event(sub, GUICode::GroupEntering);
    ASSERT_TRUE(DrainUntil(menu_, [&] { return Titles(sub->GetId()).size() == 5; }));
    EXPECT_EQ(Titles(sub->GetId()),
              (std::vector<std::string>{"clip.mp4", "demo.prg", "Game.D64", "pack.tar.gz", "README"}));

    using ZARNMenu::GetGUIText;
    const struct {
        std::string name;
        std::vector<std::string> buttons;
        std::vector<int32_t> icons;
    } cases[] = {
        {"Game.D64", {GetGUIText("InsertDrive8"), GetGUIText("InsertDrive9")}, {311, 312}},
        {"pack.tar.gz", {GetGUIText("Decompress")}, {348}},
        {"clip.mp4", {GetGUIText("OpenDocument")}, {317}},
        {"README", {}, {}},
        {"demo.prg", {GetGUIText("LoadProgram")}, {368}},
    };
    for (const auto& c : cases) {
        auto entry = Child(sub->GetId(), c.name);
        Event(entry, GUICode::GroupEntering);
        Event(entry, GUICode::GroupEntering);  // a second visit adds nothing
        std::vector<int32_t> icons;
        for (const auto& button : menu_.GetChildren(entry))
            icons.push_back(button->GetIcon());
        EXPECT_EQ(Titles(entry->GetId()), c.buttons) << c.name;
        EXPECT_EQ(icons, c.icons) << c.name;
    }

    // A pressed button hands its action and the file's full path to the application.
    auto game = Child(sub->GetId(), "Game.D64");
    Event(menu_.GetChildren(game).at(1), GUICode::ButtonPressed);
    ASSERT_EQ(callback_.actions.size(), 1u);
    EXPECT_EQ(callback_.actions[0], std::make_pair(5, Path("sub/Game.D64")));

    // Back on an entry of the first level: the child level and its buttons go.
    Event(sub, GUICode::FocusGained);
    pool_.WaitIdle();
    menu_.ProcessEvents();
    EXPECT_TRUE(Titles(sub->GetId()).empty());
    EXPECT_FALSE(menu_.FindElement(game->GetId()));
}

TEST_F(FileBrowserThreadTest, ChildSearchTakesItsStopButtonAndSearchFieldAlong)
{
    Make({"sub/x.d64", "y.d64"});
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, library_.string(), &callback_, pool_);
    search->StartSearch(false, "*");
    Finish(*search);
    auto sub = Child(LibraryId, "sub");
    Event(sub, GUICode::GroupEntering);
    ASSERT_TRUE(DrainUntil(menu_, [&] { return Titles(sub->GetId()).size() == 3; }));
    EXPECT_EQ(Titles(sub->GetId()), (std::vector<std::string>{stop_, search_, "x.d64"}));

    // An entry still in flight is removed by its work item once that has posted it.
    Event(Child(LibraryId, "y.d64"), GUICode::FocusGained);
    pool_.WaitIdle();
    menu_.ProcessEvents();
    EXPECT_TRUE(Titles(sub->GetId()).empty());

    // Back up on the library group: the whole listing goes.
    Event(menu_.FindElement(LibraryId), GUICode::FocusGained);
    pool_.WaitIdle();
    menu_.ProcessEvents();
    EXPECT_TRUE(Titles(LibraryId).empty());
}

TEST_F(FileBrowserThreadTest, NewSearchBeginsAfterTheRunningOneEnded)
{
    fs::create_directories(library_ / "many");
    for (int i = 0; i < 3000; ++i)
        std::ofstream(library_ / "many" / FormatName(i));
    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, (library_ / "many").string(), &callback_, pool_);
    search->StartSearch(false, "*");
    Event(menu_.FindElement(search->GetSearchFieldId()), GUICode::TextEditEnded,
          GUIElementValue::CreateString("file01??.d64"));
    Finish(*search);

    std::vector<std::string> expected{stop_, search_};
    for (int i = 100; i < 200; ++i)
        expected.push_back(FormatName(i));
    EXPECT_EQ(Titles(LibraryId), expected);
    EXPECT_FALSE(menu_.FindElement(search->GetStopButtonId())->IsVisible());
}

TEST_F(FileBrowserThreadTest, DestroyingABrowserWhileItListsRemovesEverythingItMade)
{
    fs::create_directories(library_ / "many");
    for (int i = 0; i < 10000; ++i)
        std::ofstream(library_ / "many" / FormatName(i));
    auto expectNothingLeft = [&](int32_t parentId, const char* kind) {
        pool_.WaitIdle();
        menu_.ProcessEvents();
        EXPECT_TRUE(Titles(parentId).empty()) << kind;
        // Every run-time id came back.
        const int32_t id = menu_.AllocateElementId();
        EXPECT_EQ(id, ZARNMenu::FirstRunTimeElementId) << kind;
        menu_.FreeElementId(id);
    };

    // The explorer goes from inside a menu drain, as a closed child level does, while
    // its work item waits for the drain's lock to post its first entry.
    auto group = std::make_shared<RelayGroup>(&menu_, ResultId, "Result", 304);
    menu_.AddElement(nullptr, group);
    auto explorer = std::make_shared<FileQueryManagerExplorer>(&menu_, &callback_, pool_);
    group->onRedraw = [&] {
        explorer->StartExplore(ResultId, Path("many") + "/");
        // The work item has taken its first id once a probe no longer gets the first one.
        ASSERT_TRUE(DrainUntil(menu_, [&] {
            const int32_t probe = menu_.AllocateElementId();
            menu_.FreeElementId(probe);
            return probe != ZARNMenu::FirstRunTimeElementId;
        }));
        // The menu no longer holds its queue lock while it handles an event, so the work
        // item may have listed everything by now: what it made must go either way.
        explorer.reset();
    };
    menu_.PostEvent(ResultId, GUICode::Redraw);
    menu_.ProcessEvents();
    EXPECT_FALSE(explorer);
    expectNothingLeft(ResultId, "explorer");

    auto search = MakeFileQueryManagerSearch(&menu_, LibraryId, Path("many"), &callback_, pool_);
    search->StartSearch(false, "*");
    ASSERT_TRUE(DrainUntil(menu_, [&] { return Titles(LibraryId).size() > 50; }));
    search.reset();
    expectNothingLeft(LibraryId, "search");
}
