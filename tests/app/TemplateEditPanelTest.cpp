// The 3D template editor panel with the shipped menu: a group reported by the renderer
// becomes a sub-menu of eight elements under its layer's container, tied back to the
// group by role; a removed group's elements go and their ids come free; a change
// report touches only the title, the name field and the thickness.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"
#include "core/Configuration.h"
#include "display/LayerGeometry.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

namespace {

using ZARNMenu::GUIElementNumberFloat;
using ZARNMenu::GUIElementNumberInt;
using ZARNMenu::GUIElementTextEdit;

// No display is opened here: the tests play the renderer's part themselves by calling the
// application's OnGroup and OnLayer reports. Those reports reach the menu only through drain(), so
// each check of the menu's elements comes after one. Everything runs on the test's own thread,
// which is why the results can be read at once, without waiting.
class TemplateEditPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the application is made, so that its configuration is looked for in the
        // scratch folder and not in the user's documents.
        setenv("XDG_DOCUMENTS_DIR", zarn::test::scratchDir().c_str(), 1);
        testing::internal::CaptureStdout();
        app_ = std::make_unique<MainApplication>(ArgumentMap{});
        EXPECT_TRUE(app_->InitWithoutConfig());
        const auto menu = std::filesystem::path(ZARN_PROGRAM_PATH).parent_path() / "GUI.xml";
        EXPECT_TRUE(app_->InitGUIManager(menu.string()));
        EXPECT_TRUE(app_->LoadConfigurationFile());
        EXPECT_TRUE(app_->InitWithConfiguration());
        app_->InitTemplateEditPanel();
        testing::internal::GetCapturedStdout();
        // A borrowed pointer, good only as long as app_ lives.
        menu_ = app_->GetGUIManager();
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // What the window's next message does: the panel's changes reach the menu.
    void drain()
    {
        // The flush has to come first: events processed before it would not yet include the
        // panel's changes, and the checks would see the old menu.
        app_->FlushTemplatePanel();
        menu_->ProcessEvents();
    }

    static std::shared_ptr<LayerTransformGroup> group(const char* name, int32_t expand)
    {
        auto g = std::make_shared<LayerTransformGroup>();
        g->SetName(name);
        // The values differ from one another so that a mixed-up field shows. xScale1 and yScale2
        // are left at their defaults, which the tests expect to be 1.0.
        g->zExpand = expand;
        g->xScale2 = 1.5f;
        g->yScale1 = 0.25f;
        return g;
    }

    // Reports a group added to a layer; its element ids (zeros when it got none).
    std::array<int32_t, 8> add(int32_t layer, const std::shared_ptr<LayerTransformGroup>& g)
    {
        app_->OnGroupAdded(layer, g);
        drain();
        std::array<int32_t, 8> ids{};
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(app_->GetTemplateGroupElements(g, ids));
        return ids;
    }

    template <typename T>
    std::shared_ptr<T> element(int32_t id)
    {
        // Null when the id is unknown or when the element is of another type than T, so a use of
        // the result also checks the element's kind.
        return std::dynamic_pointer_cast<T>(menu_->FindElement(id));
    }

    std::unique_ptr<MainApplication> app_;
    ZARNMenu::GUIManager* menu_ = nullptr;
};

TEST_F(TemplateEditPanelTest, AGroupBecomesASubMenuTiedBackByRole)
{
    auto g = group("Roof", 7);
    const std::array<int32_t, 8> ids = add(2, g);
    // Ids from this value on belong to elements made at run time, which keeps them apart from the
    // fixed ids of the shipped menu, such as 1342 below.
    for (int32_t id : ids)
        EXPECT_GE(id, ZARNMenu::FirstRunTimeElementId);

    // The container of layer 2: 1340 + 2.
    auto container = menu_->FindElement(1342);
    ASSERT_TRUE(container);
    const auto subMenus = menu_->GetChildren(container);
    ASSERT_EQ(subMenus.size(), 1u);
    EXPECT_EQ(subMenus[0]->GetId(), ids[MainApplication::RoleGroup]);
    EXPECT_EQ(subMenus[0]->GetTitle(), "Roof");
    // Children in the order group, title, remove, expand, the four scales.
    std::vector<int32_t> children;
    // Seven children for eight ids, as the group's own element is the sub-menu that holds the
    // others.
    for (const auto& child : menu_->GetChildren(subMenus[0]))
        children.push_back(child->GetId());
    using R = MainApplication::TemplateRole;
    EXPECT_EQ(children, (std::vector<int32_t>{ids[R::RoleTitle], ids[R::RoleRemove], ids[R::RoleExpand], ids[R::RoleX1],
                                              ids[R::RoleX2], ids[R::RoleY1], ids[R::RoleY2]}));
    EXPECT_EQ(element<GUIElementTextEdit>(ids[R::RoleTitle])->GetEditText(), "Roof");
    EXPECT_EQ(element<GUIElementNumberInt>(ids[R::RoleExpand])->GetValue(), 7);
    EXPECT_FLOAT_EQ(element<GUIElementNumberFloat>(ids[R::RoleX2])->GetValue(), 1.5f);
    EXPECT_FLOAT_EQ(element<GUIElementNumberFloat>(ids[R::RoleY1])->GetValue(), 0.25f);
    EXPECT_FLOAT_EQ(element<GUIElementNumberFloat>(ids[R::RoleY2])->GetValue(), 1.0f);

    // The way back from an id to its group: the role number indexes both the ids and the role
    // names, so the two must keep the same order.
    for (int32_t role = 0; role < 8; ++role) {
        MainApplication::TemplateElement found;
        ASSERT_TRUE(app_->FindTemplateElement(ids[static_cast<size_t>(role)], found));
        EXPECT_EQ(found.group, g);
        EXPECT_EQ(found.role, MainApplication::TemplateRoleNames[static_cast<size_t>(role)]);
    }
}

TEST_F(TemplateEditPanelTest, RemovingAGroupTakesItsElementsAndFreesTheirIds)
{
    auto first = group("First", 5);
    const std::array<int32_t, 8> ids = add(0, first);

    app_->OnGroupRemoved(0, first);
    drain();
    std::array<int32_t, 8> none{};
    EXPECT_FALSE(app_->GetTemplateGroupElements(first, none));
    for (int32_t id : ids) {
        EXPECT_FALSE(menu_->FindElement(id)) << id;
        MainApplication::TemplateElement found;
        EXPECT_FALSE(app_->FindTemplateElement(id, found));
    }
    // Only the group's elements go; the layer's container, 1340 for layer 0, stays and is empty.
    EXPECT_TRUE(menu_->GetChildren(menu_->FindElement(1340)).empty());

    auto second = group("Second", 5);
    const std::array<int32_t, 8> again = add(0, second);
    // Comparing the whole arrays also checks the order: each role gets the very id it had before.
    EXPECT_EQ(again, ids) << "the freed ids are handed out again";
    // The same id now answers with the new title, so no element of the first group is left behind
    // it.
    EXPECT_EQ(menu_->FindElement(again[0])->GetTitle(), "Second");
}

TEST_F(TemplateEditPanelTest, AChangeReportTouchesTitleNameAndThicknessOnly)
{
    // With an empty name, adding the group shows the placeholder text from the menu's text table,
    // while a later change report writes the name as it stands.
    auto g = group("", 5);
    const std::array<int32_t, 8> ids = add(1, g);
    using R = MainApplication::TemplateRole;
    const std::string unnamed = ZARNMenu::GetGUIText("UnnamedGroup");
    EXPECT_EQ(menu_->FindElement(ids[R::RoleGroup])->GetTitle(), unnamed);
    EXPECT_EQ(element<GUIElementTextEdit>(ids[R::RoleTitle])->GetEditText(), unnamed);

    g->zExpand = 40;
    // Changed together with zExpand but expected not to arrive: the element still shows the 1.0 it
    // got when the group was added.
    g->xScale1 = 3.0f;
    app_->OnGroupUpdated(1, g);
    drain();
    EXPECT_EQ(menu_->FindElement(ids[R::RoleGroup])->GetTitle(), "") << "the empty name as it is";
    EXPECT_EQ(element<GUIElementTextEdit>(ids[R::RoleTitle])->GetEditText(), "");
    EXPECT_EQ(element<GUIElementNumberInt>(ids[R::RoleExpand])->GetValue(), 40);
    EXPECT_FLOAT_EQ(element<GUIElementNumberFloat>(ids[R::RoleX1])->GetValue(), 1.0f) << "scales are not updated";
}

TEST_F(TemplateEditPanelTest, LayersOutsideTheFourAndUnknownGroupsChangeNothing)
{
    auto g = group("Lost", 5);
    // Layers run from 0 to 3, so 4 and -1 are the nearest values outside on either side.
    app_->OnGroupAdded(4, g);
    app_->OnGroupAdded(-1, g);
    // Layer 1 is valid here, but the group was never added, so there is nothing to remove or
    // update.
    app_->OnGroupRemoved(1, g);
    app_->OnGroupUpdated(1, g);
    Layer layer(4);
    app_->OnLayerLoaded(4, &layer);
    drain();
    std::array<int32_t, 8> ids{};
    EXPECT_FALSE(app_->GetTemplateGroupElements(g, ids));
    // The containers of all four layers, 1340 to 1343, are looked at, so a group put under a wrong
    // layer would show as well.
    for (int32_t container = 1340; container <= 1343; ++container)
        EXPECT_TRUE(menu_->GetChildren(menu_->FindElement(container)).empty());

    // A loaded layer shows its transparent colours in its two number elements.
    Layer loaded(3);
    loaded.transColor1 = 6;
    loaded.transColor2 = 14;
    app_->OnLayerLoaded(3, &loaded);
    drain();
    EXPECT_EQ(element<GUIElementNumberInt>(1338)->GetValue(), 6);
    EXPECT_EQ(element<GUIElementNumberInt>(1339)->GetValue(), 14);
    // An element outside layer 3's pair still holds -1, so neither this report nor the one for
    // layer 4 wrote to it.
    EXPECT_EQ(element<GUIElementNumberInt>(1332)->GetValue(), -1);
}

TEST_F(TemplateEditPanelTest, LoadingATemplateWithoutADisplaySaysWhy)
{
    // The file is never written, yet the message expected below gives the absent display as the
    // reason.
    const auto path = zarn::test::scratchDir() / "roof.z3d";
    testing::internal::CaptureStdout();
    app_->LoadTemplate3D(path.string());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Load failed: " + path.string() + ": no 3D display"), std::string::npos) << output;
    std::string stored;
    // A false return means the key is absent: a load that failed must not name its template in the
    // settings for the next start.
    EXPECT_FALSE(app_->GetSettings()->GetWString("Template3D", stored)) << "nothing is stored";
}

}  // namespace
