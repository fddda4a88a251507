// View modes without a window thread: a renderer without a device holds the camera,
// a configuration tree stands in for the settings file, and a trace holds the VIC
// grid. What each mode stores, restores and reads back from damaged settings.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RecordingWindowCallback.h"
#include "core/Configuration.h"
#include "core/SystemTrace.h"
#include "display/DirectXWindow.h"
#include "display/RenderWindow.h"

namespace {

using ZARNRuntime::DirectXWindow;
using namespace ZARNRuntime;


float stored(const ConfigurationMap& views, const char* section, const char* key)
{
    const ConfigurationMap* map = views.FindMap(section);
    // NAN marks a missing section or key. It equals nothing, so EXPECT_FLOAT_EQ fails on it, and a
    // test can ask for absence with isnan.
    float value = NAN;
    if (map)
        map->GetFloat(key, value);
    return value;
}

class ViewModesTest : public ::testing::Test {
protected:
    // Builds the window against the fixture's settings tree and trace. Whatever a test puts into
    // views_ before this call is there for the window to find. The stereo flag goes to both the
    // wiring and the renderer, so the two agree.
    void open(bool stereo)
    {
        window_ = std::make_unique<DirectXWindow>("ZARN", &app_, nullptr, nullptr);
        DirectXWindow::Wiring wiring;
        wiring.stereo = stereo;
        wiring.viewsConfiguration = &views_;
        wiring.trace = &trace_;
        window_->SetWiring(wiring);
        window_->AdoptRenderer(
            std::make_unique<RenderWindow>(nullptr, stereo, false, nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    zarn::test::RecordingWindowCallback app_;
    ConfigurationMap views_{"Views"};
    SystemTrace trace_{nullptr, "C64"};
    // Declared last and therefore destroyed first: the window holds pointers to the callback, the
    // settings tree and the trace above.
    std::unique_ptr<DirectXWindow> window_;
};

TEST_F(ViewModesTest, EachModeKeepsItsCameraInItsOwnSectionOfTheSet)
{
    struct Case {
        bool stereo;
        const char* screenSection;
        float screenZ;  // the plain screen view's default distance in that set
        bool stereoKeys;
    };
    const Case cases[] = {
        {false, "Screen2DMono", 0.12f, false},
        {true, "Screen2DStereo", 0.023333f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenSection);
        // Starts each set with an empty tree, so the cameras come from defaults and the check for
        // the other set's section is not upset by the round before.
        views_.Clear();
        open(c.stereo);
        window_->SelectViewMode(ViewScreen2D);
        EXPECT_NEAR(window_->GetCameraPosition().z, c.screenZ, 1e-6f);
        // Six different values, none of them a default used here, so swapped axes or a camera that
        // was not stored would be noticed.
        window_->SetScenePosition(0.25f, -0.5f, 0.75f);
        window_->SetSceneOrientation(0.1f, 0.2f, 0.3f);

        window_->SelectViewMode(ViewModels2D);
        // The left mode's camera went to its section; the new mode has its own.
        EXPECT_FLOAT_EQ(stored(views_, c.screenSection, "TransX"), 0.25f);
        EXPECT_FLOAT_EQ(stored(views_, c.screenSection, "TransZ"), 0.75f);
        EXPECT_FLOAT_EQ(stored(views_, c.screenSection, "RotZ"), 0.3f);
        // The eye distance belongs in stereo sections: it must be present for the stereo set and
        // absent for the mono set.
        EXPECT_EQ(std::isnan(stored(views_, c.screenSection, "EyeDistance")), !c.stereoKeys);
        // This is the default tilt of the models view. The 0.1 set in the screen view must not
        // carry over.
        EXPECT_NEAR(window_->GetCameraOrientation().x, -0.39125f, 1e-6f);

        // Coming back restores the camera that was stored on leaving, not the default.
        window_->SelectViewMode(ViewScreen2D);
        EXPECT_FLOAT_EQ(window_->GetCameraPosition().y, -0.5f);
        EXPECT_FLOAT_EQ(window_->GetCameraOrientation().y, 0.2f);
        // The other set's section is never written.
        const std::string other = std::string("Screen2D") + (c.stereo ? "Mono" : "Stereo");
        EXPECT_EQ(views_.FindMap(other), nullptr);
        window_.reset();
    }
    EXPECT_EQ(DirectXWindow::GetViewModeName(ViewScreenDiagnostic, true), std::string("ScreenDiagnosticStereo"));
    // A number that is no view mode gives a null pointer and not a name.
    EXPECT_EQ(DirectXWindow::GetViewModeName(7, false), nullptr);
}

TEST_F(ViewModesTest, EnteringTheEditorCopiesTheCameraInEffectToThe3DView)
{
    open(false);
    window_->SelectViewMode(ViewModels2D);
    window_->SetScenePosition(0.5f, 0.25f, 2.0f);
    // Leaving the models view stores its camera under its own section as usual; entering the
    // editor also writes it to the section of the 3D view. That is why both hold a distance of 2.0
    // below.
    window_->SelectViewMode(ViewEdit3D);
    EXPECT_FLOAT_EQ(stored(views_, "Screen3DMono", "TransZ"), 2.0f);
    EXPECT_FLOAT_EQ(stored(views_, "Models2DMono", "TransZ"), 2.0f);
    // The editor shows its own camera; the 3D view has the copied one.
    EXPECT_NEAR(window_->GetCameraPosition().z, 1.82f, 1e-6f);
    window_->SelectViewMode(ViewScreen3D);
    EXPECT_FLOAT_EQ(window_->GetCameraPosition().x, 0.5f);
    // Each of the three mode changes is reported once. The count must be right before the next
    // check, which reads three entries of the recorded modes.
    ASSERT_EQ(app_.reports, 3);
    EXPECT_EQ((std::vector<int32_t>(app_.modes, app_.modes + 3)),
              (std::vector<int32_t>{ViewModels2D, ViewEdit3D, ViewScreen3D}));
}

TEST_F(ViewModesTest, LoadedValuesAreClampedAndDamagedOnesFallBackToTheModesDefault)
{
    struct Case {
        const char* section;
        const char* key;
        const char* text;
        int32_t mode;
        bool stereo;
        float expected;
    };
    // Two rules are told apart. A finite number out of range goes to the nearest limit: -1e9
    // becomes -10 and an angle of 100 becomes one full turn. Text that is not wholly a finite
    // number, such as "1.5x", "inf" or an empty string, gives the mode's default. The limits
    // differ by mode: the diagnostic view allows 25 sideways and no distance below 0.
    const Case cases[] = {
        {"Models2DMono", "TransZ", "1.5", ViewModels2D, false, 1.5f},
        {"Models2DMono", "TransZ", "abc", ViewModels2D, false, 1.783332f},
        {"Models2DMono", "TransX", "1.5x", ViewModels2D, false, -0.0725f},
        {"Models2DMono", "TransY", "inf", ViewModels2D, false, 0.2625f},
        {"Models2DMono", "TransY", "-1e9", ViewModels2D, false, -10.0f},
        {"Models2DMono", "RotX", "100", ViewModels2D, false, 6.2831853f},
        {"ScreenDiagnosticMono", "TransZ", "-3", ViewScreenDiagnostic, false, 0.0f},
        {"ScreenDiagnosticMono", "TransX", "40", ViewScreenDiagnostic, false, 25.0f},
        {"ScreenDiagnosticMono", "TransY", "-40", ViewScreenDiagnostic, false, -25.0f},
        {"Screen2DStereo", "TransZ", "", ViewScreen2D, true, 0.023333f},
    };
    // One mono window serves all cases, the stereo one included, because the load is told which
    // mode and set to read.
    open(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.key + "=" + c.text);
        views_.Clear();
        views_.AddMap(c.section)->SetString(c.key, c.text);
        // The second case follows a load of 1.5 for the same key and must give 1.783332, so a
        // damaged value falls back to the default and not to what was loaded before.
        window_->LoadViewSettings(c.mode, c.stereo);
        glm::vec3 rotation, translation;
        window_->GetStoredCamera(c.mode, c.stereo, rotation, translation);
        const std::string key = c.key;
        // Picks the one component the key stands for; keys other than the three named here are
        // read as TransZ.
        const float value = key == "RotX" ? rotation.x
                            : key == "TransX" ? translation.x
                            : key == "TransY" ? translation.y
                                              : translation.z;
        EXPECT_NEAR(value, c.expected, 1e-5f);
    }
}

TEST_F(ViewModesTest, StereoParametersComeOnlyFromStereoSectionsWithinTheirRanges)
{
    open(false);
    // A valid number in a mono section. It must be ignored, so the models view keeps the default
    // of 2.5.
    views_.AddMap("Models2DMono")->SetString("EyeDistance", "4.0");
    ConfigurationMap* stereo = views_.AddMap("Screen2DStereo");
    // One value of each kind: "nan" falls back to 2.5, 500 is limited to 200, and 40.5 is within
    // its range and taken as it is.
    stereo->SetString("EyeDistance", "nan");
    stereo->SetString("Strength", "500");
    stereo->SetString("ViewerDistance", "40.5");
    window_->LoadViewSettings(ViewModels2D, false);
    window_->LoadViewSettings(ViewScreen2D, true);
    EXPECT_FLOAT_EQ(window_->GetStereoParameters(ViewModels2D).EyeDistance, 2.5f);
    const StereoParameters p = window_->GetStereoParameters(ViewScreen2D);
    EXPECT_FLOAT_EQ(p.EyeDistance, 2.5f);
    EXPECT_FLOAT_EQ(p.Strength, 200.0f);
    EXPECT_FLOAT_EQ(p.ViewerDistance, 40.5f);
    EXPECT_FLOAT_EQ(p.WorldScale, 16.7f);  // missing: the default stays
}

TEST_F(ViewModesTest, AStereoValueChangesOnlyTheCurrentModeAndReachesTheRenderer)
{
    open(true);
    window_->SelectViewMode(ViewModels2D);
    // Changes the models view alone. The switch that follows stores the 3.25 in that view's
    // section, while the screen view still has its own 2.5.
    window_->SetEyeDistance(3.25f);
    window_->SelectViewMode(ViewScreen2D);
    EXPECT_FLOAT_EQ(window_->GetStereoParameters(ViewScreen2D).EyeDistance, 2.5f);
    EXPECT_FLOAT_EQ(stored(views_, "Models2DStereo", "EyeDistance"), 3.25f);
    window_->SelectViewMode(ViewModels2D);
    EXPECT_FLOAT_EQ(window_->GetStereoParameters(ViewModels2D).EyeDistance, 3.25f);

    float width = 0, height = 0;
    window_->SetMonitorDPI(120.0f, width, height);
    float dpi = 0;
    // The density lies at the top of the settings tree, outside the view sections, and is there as
    // soon as the setter returns, without a change of mode.
    EXPECT_TRUE(views_.GetFloat("MonitorDPI", dpi));
    EXPECT_FLOAT_EQ(dpi, 120.0f);
    EXPECT_FLOAT_EQ(window_->GetMonitorDPI(), 120.0f);
}

TEST_F(ViewModesTest, EachStereoSetterChangesItsOwnValueAndNoOther)
{
    using Setter = void (DirectXWindow::*)(float);
    using Field = float StereoParameters::*;
    // Each row ties a settings key to its setter and its field through member pointers, so the
    // loops below can check every setter against every field.
    struct Case {
        const char* key;
        Setter set;
        Field field;
    };
    const Case cases[] = {
        {"EyeDistance", &DirectXWindow::SetEyeDistance, &StereoParameters::EyeDistance},
        {"ViewerDistance", &DirectXWindow::SetViewerDistance, &StereoParameters::ViewerDistance},
        {"Strength", &DirectXWindow::SetStrength, &StereoParameters::Strength},
        {"WorldScale", &DirectXWindow::SetWorldScale, &StereoParameters::WorldScale},
        {"ModelScale", &DirectXWindow::SetModelScale, &StereoParameters::ModelScale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The tree must be empty before the window opens. Otherwise the section written in the
        // round before would supply its changed value as the starting point.
        views_.Clear();
        open(true);
        window_->SelectViewMode(ViewModels2D);
        const StereoParameters before = window_->GetStereoParameters(ViewModels2D);
        const float value = before.*c.field + 3.5f;  // unlike any default
        (window_.get()->*c.set)(value);

        const StereoParameters after = window_->GetStereoParameters(ViewModels2D);
        // Reading back all five fields catches a setter wired to the wrong one: just the field of
        // the current case may have moved, by 3.5, and the others must equal `before`.
        for (const Case& other : cases) {
            SCOPED_TRACE(std::string("read ") + other.key);
            EXPECT_FLOAT_EQ(after.*other.field, other.field == c.field ? value : before.*other.field);
        }
        // Leaving the mode writes the value under its own key.
        window_->SelectViewMode(ViewScreen2D);
        // The same check on the settings tree, where a value written under a neighbour's key would
        // show.
        for (const Case& other : cases) {
            SCOPED_TRACE(std::string("stored ") + other.key);
            EXPECT_FLOAT_EQ(stored(views_, "Models2DStereo", other.key),
                            other.field == c.field ? value : before.*other.field);
        }
        // The window goes before the next round clears the tree it points into.
        window_.reset();
    }
}

TEST_F(ViewModesTest, AMissingMonitorDpiReads96WithoutBeingWritten)
{
    open(false);
    zarn::platform::WindowEvent resized;
    resized.kind = zarn::platform::WindowEvent::Kind::Resized;
    // Handling a resize makes the window read the density from the settings, so this test needs no
    // change of view.
    window_->HandleMessage(resized);
    EXPECT_FLOAT_EQ(window_->GetMonitorDPI(), 96.0f);
    // The 96 is a stand-by for use at run time. Were it stored, a later read could not tell it
    // from a value somebody had chosen.
    EXPECT_EQ(views_.Find("MonitorDPI"), nullptr);
    // A damaged value is no density either.
    views_.SetString("MonitorDPI", "-");
    window_->HandleMessage(resized);
    EXPECT_FLOAT_EQ(window_->GetMonitorDPI(), 96.0f);
    // The value is read anew on each resize, so a corrected setting takes effect in the open
    // window.
    views_.SetString("MonitorDPI", "144");
    window_->HandleMessage(resized);
    EXPECT_FLOAT_EQ(window_->GetMonitorDPI(), 144.0f);
}

TEST_F(ViewModesTest, TheDiagnosticViewRecordsTheGridAfreshOnEachEntryAndStopsOnLeaving)
{
    open(false);
    // One cell for each cycle of a line, the length CopyGridRow fills.
    std::vector<VicGridCell> row(SystemTrace::GridCycles);
    const auto recordLine = [this] {
        trace_.BeginRasterLine(10);
        trace_.rasterLine = 10;
        trace_.rasterCycle = 4;
        trace_.AddGridEvent(1u << 6, 0x1234);
        trace_.BeginRasterLine(11);
    };
    window_->SelectViewMode(ViewScreenDiagnostic);
    EXPECT_TRUE(trace_.IsDebugGridOn());
    recordLine();
    ASSERT_TRUE(trace_.CopyGridRow(10, row.data()));
    // The cell index is the raster cycle, so the event recorded at cycle 4 is found in cell 4.
    EXPECT_EQ(row[4].events, 1u << 6);

    // Choosing the mode already in effect still counts as entering it. Nothing is recorded in
    // between, so the old event would still be in the row if the grid had not been cleared.
    window_->SelectViewMode(ViewScreenDiagnostic);
    ASSERT_TRUE(trace_.CopyGridRow(10, row.data()));
    EXPECT_EQ(row[4].events, 0u) << "entering again clears the grid";

    window_->SelectViewMode(ViewScreen2D);
    EXPECT_FALSE(trace_.IsDebugGridOn());
}

}  // namespace
