// The 3D template with the desktop window under Xvfb: the template named in the
// settings at display opening, the empty template when it is missing or unreadable,
// and a template file loaded later, which the panel then shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppStart.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"
#include "core/Configuration.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"

namespace {

// Each test settles what the settings name before open() starts the application, because the
// display looks for its template while it opens. The console output of that start is kept in
// output_, which the tests search for messages and print when a check fails.
class TemplateDisplayThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override
    {
        // app_ is still null when a test ends before open(), as one may without a display.
        if (app_)
            app_->CloseDisplay();
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    // The settings file holds only the root key Template3D (none for an empty path).
    void open(const std::string& templatePath)
    {
        std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the application starts.
        if (!templatePath.empty())
            std::ofstream(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary) << "Template3D=" << templatePath << "\r\n";
        testing::internal::CaptureStdout();
        const auto menu = std::filesystem::path(ZARN_PROGRAM_PATH).parent_path() / "GUI.xml";
        app_ = zarn::test::StartApplication({}, menu.string());
        app_->InitTemplateEditPanel();
        // The result is only stored here: a failing ASSERT in a helper would leave the helper
        // alone and let the test run on.
        opened_ = app_->OpenDisplay();
        output_ = testing::internal::GetCapturedStdout();
    }

    std::filesystem::path scratch_;
    std::unique_ptr<MainApplication> app_;
    std::string output_;
    bool opened_ = false;
};

TEST_F(TemplateDisplayThreadTest, WithoutATemplateTheEmptyOneIsShown)
{
    ZARN_REQUIRE_DISPLAY();
    open("");
    ASSERT_TRUE(opened_) << output_;
    EXPECT_NE(output_.find("No 3D template loaded\n"), std::string::npos) << output_;
}

TEST_F(TemplateDisplayThreadTest, AnUnreadableTemplateFallsBackToTheEmptyOneAndSaysSo)
{
    ZARN_REQUIRE_DISPLAY();
    // Nothing writes this file, so the settings name a path that does not exist.
    const auto path = scratch_ / "gone.z3d";
    open(path.string());
    ASSERT_TRUE(opened_) << output_;
    EXPECT_NE(output_.find("Failed to load 3D template[" + path.string() + "]\n"), std::string::npos) << output_;
}

TEST_F(TemplateDisplayThreadTest, ALoadedTemplateIsStoredAndItsGroupsAppearInThePanel)
{
    ZARN_REQUIRE_DISPLAY();
    const auto path = scratch_ / "roof.z3d";
    {
        // The inner block ends the file object's life before the application loads the same path.
        ConfigurationFile file(path);
        for (const char* name : {"WorldRotation", "WorldTranslation"})
            file.AddMap(name)->SetFloat("x", 0.0f);
        ConfigurationMap* layer = file.AddMap("Layers")->AddMap("Layer1");
        // Index 1 is the layer read back below with GetLayer(1), and Count 1 goes with the single
        // entry Transform0.
        layer->SetInt("Index", 1);
        layer->SetInt("Count", 1);
        layer->AddMap("Transform0")->SetString("name", "Roof");
        ASSERT_TRUE(file.Save());
    }
    // No settings file is written, so the Template3D value found below can only come from
    // LoadTemplate3D.
    open("");
    ASSERT_TRUE(opened_) << output_;
    app_->LoadTemplate3D(path.string());
    std::string stored;
    EXPECT_TRUE(app_->GetSettings()->GetWString("Template3D", stored));
    EXPECT_EQ(stored, path.string());
    Template3D* t = app_->GetDesktopWindow()->GetTemplate();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetLayer(1).GetGroups().size(), 1u);
    std::array<int32_t, 8> ids{};
    ASSERT_TRUE(app_->GetTemplateGroupElements(t->GetLayer(1).GetGroups()[0], ids));
    // The window's messages hand the panel to the menu, whose thread answers.
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    // The title is polled because the panel's elements arrive on another thread; until then the
    // answer may be null.
    EXPECT_TRUE(zarn::test::WaitUntil([&] {
        ZARNMenu::GUIValuePtr title = menu->SendEvent(ids[0], ZARNMenu::GUICode::GetTitle);
        return title && title->stringValue == "Roof";
    }));
    ZARNMenu::GUIValuePtr parent = menu->SendEvent(ids[0], ZARNMenu::GUICode::GetParentId);
    ASSERT_TRUE(parent);
    // Layer containers count up from 1340, so layer 1 gives 1340 + 1 = 1341.
    EXPECT_EQ(parent->intValue, 1341);
}

}  // namespace
