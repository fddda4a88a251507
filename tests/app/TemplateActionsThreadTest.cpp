// The 3D template editor's menu actions with the desktop window under Xvfb and the
// shipped menu in a recording menu manager: file actions with a scripted dialog,
// layer colours, the group rows, the stereo values of a flat output and the editor
// panel drawn from the renderer's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FakeMenuManager.h"
#include "RecordingPanelDrawer.h"
#include "ScriptedFileDialog.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIEvent.h"

namespace {

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

// Each test calls open(), sends menu events through route() and then compares three places: the
// renderer's layers through templ(), the requests the fake menu recorded, and the dialog requests.
// Element ids stand as plain numbers, so a renumbered menu entry has to be changed here too.
class TemplateActionsThreadTest : public ::testing::Test {
protected:
    // The variable has to be set before open() creates the application. The environment belongs to
    // the whole process, so TearDown takes it out again for the tests that follow.
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
    }
    // app_ is still null when a test ends before open() has made the application, hence the check.
    void TearDown() override
    {
        if (app_)
            app_->CloseDisplay();
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    // The application with its window open; false when the window did not open.
    bool open()
    {
        // Standard output is captured from here to GetCapturedStdout(); no return may come between
        // the two, or the capture would run on. The text ends up in output_, which the tests print
        // when open() fails.
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartWithFakeMenu({}, menu_);
        app_->InitTemplateEditPanel();
        const bool opened = app_->OpenDisplay();
        output_ = testing::internal::GetCapturedStdout();
        // The dialog is shared with the application, so a test can still queue answers and read
        // requests after handing it over.
        dialog_ = std::make_shared<zarn::test::ScriptedFileDialog>();
        app_->SetFileDialog(dialog_);
        // Drops what the start-up sent to the menu, so the counts in the tests begin with their
        // own events.
        menu_->Clear();
        // Window and template are both checked here because templ() dereferences them unchecked.
        return opened && app_->GetDesktopWindow() && app_->GetDesktopWindow()->GetTemplate();
    }

    // An event of element `id` as the menu hands it over.
    bool route(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        // The element is made anew for each event and carries the same name every time: the id is
        // what tells one menu entry from another. The result says whether the application claimed
        // the event, not whether anything changed.
        auto element = std::make_shared<ZARNMenu::GUIElementDraw>(nullptr, id, "element", 0);
        return app_->RouteGuiEvent(element, code, value);
    }

    // Valid only after open() has returned true.
    Template3D& templ() { return *app_->GetDesktopWindow()->GetTemplate(); }

    std::string storedPath()
    {
        // The preset differs from the empty string that a new template stores, so a read that left
        // the variable untouched would not pass for an empty setting.
        std::string path = "(none)";
        app_->GetSettings()->GetWString("Template3D", path);
        return path;
    }

    // The texts sent to 1224 since the last Clear(), in the recorded order. An empty result means
    // its description was left alone, not that it was set to an empty text.
    std::vector<std::string> descriptionsOf1224()
    {
        std::vector<std::string> texts;
        for (const auto& r : menu_->RequestsTo(1224))
            if (r.code == MenuRequest::Description)
                texts.push_back(ZARNMenu::ValueString(r.value));
        return texts;
    }

    std::filesystem::path scratch_;
    std::unique_ptr<MainApplication> app_;
    // Not owned by the fixture; null until open() passes it to StartWithFakeMenu.
    zarn::test::FakeMenuManager* menu_ = nullptr;
    std::shared_ptr<zarn::test::ScriptedFileDialog> dialog_;
    std::string output_;
};

TEST_F(TemplateActionsThreadTest, TransparentColoursGoToTheirLayerAndSlot)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    struct Case {
        int32_t element;
        int32_t layer;
        bool second;
        int32_t colour;
    };
    // The ids run in pairs by layer: 1332 + 2 * layer, plus 1 for the second colour. So 1335 is
    // 1332 + 2 + 1, the second colour of layer 1, and 1338 is 1332 + 6, the first of layer 3.
    for (const Case& c : {Case{1335, 1, true, 7}, Case{1338, 3, false, 12}, Case{1332, 0, false, 0},
                          Case{1339, 3, true, -1}}) {
        // Another code changes nothing but is still the element's.
        EXPECT_TRUE(route(c.element, GUICode::FocusGained, GUIElementValue::CreateInt(5)));
        EXPECT_TRUE(route(c.element, GUICode::NumberStepped, GUIElementValue::CreateInt(c.colour)));
        const Layer& layer = templ().GetLayer(c.layer);
        EXPECT_EQ(c.second ? layer.transColor2 : layer.transColor1, c.colour) << c.element;
    }
    // 1335 set the second colour of this layer; the first keeps -1, which stands for no colour.
    EXPECT_EQ(templ().GetLayer(1).transColor1, -1);
}

TEST_F(TemplateActionsThreadTest, GroupRowsEditTheirGroup)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    EXPECT_TRUE(route(1345, GUICode::ButtonPressed));
    ASSERT_EQ(templ().GetLayer(1).GetGroups().size(), 1u);
    const LayerGroupPtr group = templ().GetLayer(1).GetGroups()[0];
    std::array<int32_t, 8> ids{};
    ASSERT_TRUE(app_->GetTemplateGroupElements(group, ids));
    // Copied before the events, since the group is edited in place.
    const std::string before = group->name;
    const int32_t expandBefore = group->zExpand;

    // Any code but its own on a row is claimed and changes nothing.
    EXPECT_TRUE(route(ids[MainApplication::RoleExpand], GUICode::CheckChanged, GUIElementValue::CreateInt(99)));
    EXPECT_TRUE(route(ids[MainApplication::RoleTitle], GUICode::CheckChanged, GUIElementValue::CreateString("x")));
    EXPECT_EQ(group->zExpand, expandBefore);
    EXPECT_EQ(std::string(group->name), before);

    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    EXPECT_TRUE(route(ids[MainApplication::RoleTitle], GUICode::TextEditEnded, GUIElementValue::CreateString(forty)));
    // The name holds at most 30 bytes: of the 40 sent, "a" to "z" and "0123" remain.
    EXPECT_EQ(std::string(group->name), forty.substr(0, 30));
    // A character of two bytes is kept whole or left out.
    EXPECT_TRUE(route(ids[MainApplication::RoleTitle], GUICode::TextEditEnded,
                      GUIElementValue::CreateString(std::string(29, 'a') + "\xC3\xA9z")));
    // 29 letters and the two-byte character make 31 bytes, one too many, so the whole character
    // goes. The "z" behind it does not move up into the free byte.
    EXPECT_EQ(std::string(group->name), std::string(29, 'a'));

    EXPECT_TRUE(route(ids[MainApplication::RoleX2], GUICode::NumberStepped, GUIElementValue::CreateDouble(2.5)));
    EXPECT_TRUE(route(ids[MainApplication::RoleY1], GUICode::NumberStepped, GUIElementValue::CreateDouble(0.75)));
    EXPECT_TRUE(route(ids[MainApplication::RoleExpand], GUICode::NumberStepped, GUIElementValue::CreateInt(33)));
    EXPECT_FLOAT_EQ(group->xScale2, 2.5f);
    EXPECT_FLOAT_EQ(group->yScale1, 0.75f);
    // The neighbouring scale keeps its 1.0, so X2 did not write to X1.
    EXPECT_FLOAT_EQ(group->xScale1, 1.0f);
    EXPECT_EQ(group->zExpand, 33);

    EXPECT_TRUE(route(ids[MainApplication::RoleRemove], GUICode::ButtonPressed));
    EXPECT_TRUE(templ().GetLayer(1).GetGroups().empty());
    MainApplication::TemplateElement row;
    EXPECT_FALSE(app_->FindTemplateElement(ids[MainApplication::RoleRemove], row));
    // Its ids are no rows any more: nobody claims them.
    EXPECT_FALSE(route(ids[MainApplication::RoleRemove], GUICode::ButtonPressed));
}

TEST_F(TemplateActionsThreadTest, SaveAsNewAndCancelledLoads)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    const std::string path = (scratch_ / "scene.z3d").string();
    // The answer has to be queued before the event, because the dialog is asked while route()
    // runs. With an empty queue it would answer like a cancelled one.
    dialog_->Answer(path);
    EXPECT_TRUE(route(1227, GUICode::ButtonPressed));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(storedPath(), path);
    EXPECT_EQ(descriptionsOf1224(), std::vector<std::string>{path});
    ASSERT_FALSE(menu_->RequestsTo(1226).empty());
    // The last request decides the state of the save entry, however many were sent.
    EXPECT_TRUE(ZARNMenu::ValueBool(menu_->RequestsTo(1226).back().value));
    ASSERT_EQ(dialog_->requests.size(), 1u);
    EXPECT_EQ(dialog_->requests[0].defaultExtension, "z3d");

    // A cancelled load while a template file is set leaves 1224 alone.
    menu_->Clear();
    dialog_->Answer(std::nullopt);
    EXPECT_TRUE(route(1225, GUICode::ButtonPressed));
    EXPECT_TRUE(descriptionsOf1224().empty());
    // The load dialog starts from the path that the save stored.
    EXPECT_EQ(dialog_->requests.back().initialPath, path);

    // A new template has no file: save is off until it has one again.
    EXPECT_TRUE(route(1345, GUICode::ButtonPressed));
    menu_->Clear();
    EXPECT_TRUE(route(1229, GUICode::ButtonPressed));
    EXPECT_EQ(storedPath(), "");
    EXPECT_TRUE(templ().GetLayer(1).GetGroups().empty());
    ASSERT_FALSE(menu_->RequestsTo(1226).empty());
    EXPECT_FALSE(ZARNMenu::ValueBool(menu_->RequestsTo(1226).back().value));
    EXPECT_EQ(descriptionsOf1224(), std::vector<std::string>{"No 3D template loaded"});

    menu_->Clear();
    dialog_->Answer(std::nullopt);
    EXPECT_TRUE(route(1225, GUICode::ButtonPressed));
    // With no file set, a cancelled load does send the description again, unlike the cancelled
    // load above.
    EXPECT_EQ(descriptionsOf1224(), std::vector<std::string>{"No 3D template loaded"});
}

TEST_F(TemplateActionsThreadTest, AFailedSaveSaysWhyAndChangesNothing)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    // The parent folder does not exist, so the file cannot be created.
    dialog_->Answer((scratch_ / "no-such-folder" / "scene.z3d").string());
    EXPECT_TRUE(route(1227, GUICode::ButtonPressed));
    EXPECT_TRUE(descriptionsOf1224().empty());
    EXPECT_TRUE(menu_->RequestsTo(1226).empty());
    EXPECT_NE(storedPath(), (scratch_ / "no-such-folder" / "scene.z3d").string());

    // The template has no file yet: saving it fails the same way.
    EXPECT_TRUE(route(1226, GUICode::ButtonPressed));
    // The window's start-up may still report its view mode or run state here;
    // only the errors count.
    std::vector<zarn::test::FakeMenuManager::Message> messages;
    std::string shown;
    for (const auto& m : menu_->Messages()) {
        shown += m.text + "|";
        if (m.kind == 2)
            messages.push_back(m);
    }
    // One error from the failed save under a new name and one from 1226.
    ASSERT_EQ(messages.size(), 2u) << shown;
    for (const auto& m : messages) {
        // rfind with position 0 tests for a prefix; the next check requires a reason after it.
        EXPECT_EQ(m.text.rfind("Save the 3D template as\n", 0), 0u) << m.text;
        EXPECT_GT(m.text.size(), std::string("Save the 3D template as\n").size()) << m.text;
        EXPECT_EQ(m.text.find(std::strerror(80)), std::string::npos) << m.text;
    }
}

TEST_F(TemplateActionsThreadTest, AFlatOutputDisablesTheStereoValues)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    ASSERT_FALSE(app_->GetDesktopWindow()->IsStereo());
    EXPECT_TRUE(route(1319, GUICode::GroupEntered));
    for (int32_t id = 1320; id <= 1325; ++id) {
        const auto requests = menu_->RequestsTo(id);
        // Exactly one request per element, counted from the Clear() in open().
        ASSERT_EQ(requests.size(), 1u) << id;
        EXPECT_EQ(requests[0].code, MenuRequest::Enabled);
        EXPECT_FALSE(ZARNMenu::ValueBool(requests[0].value)) << id;
    }
}

TEST_F(TemplateActionsThreadTest, ThePanelShowsTheSelectedLayerAndGroup)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(open()) << output_;
    // 1337 is 1332 + 4 + 1, the second colour of layer 2. The first stays unset, which gives
    // "none, White" below.
    EXPECT_TRUE(route(1337, GUICode::NumberStepped, GUIElementValue::CreateInt(1)));
    EXPECT_TRUE(route(1346, GUICode::ButtonPressed));
    EXPECT_TRUE(route(1330, GUICode::FocusGained));
    zarn::test::RecordingPanelDrawer d;
    app_->DrawPanel(1326, d, 300, 168, 1000);
    // The highest index read below is 8, so nine texts must be there before going on.
    ASSERT_GE(d.texts.size(), 9u);
    EXPECT_EQ(d.texts[0].text, "Layer: Foreground");
    EXPECT_EQ(d.texts[2].text, "Transparent: none, White");
    EXPECT_EQ(d.texts[3].text.rfind("Group 1 of 1: ", 0), 0u) << d.texts[3].text;
    EXPECT_EQ(d.texts[8].text.rfind("Selection: ", 0), 0u) << d.texts[8].text;

    d.Clear();
    EXPECT_TRUE(route(1328, GUICode::FocusGained));
    app_->DrawPanel(1326, d, 300, 168, 1000);
    ASSERT_EQ(d.texts.size(), 4u);  // layer 0 has no group
    EXPECT_EQ(d.texts[0].text, "Layer: Background");
}

}  // namespace
