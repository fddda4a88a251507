// The processor panel in the program's window under a private Xvfb, with the genuine
// ROMs: the menu opened on the page that holds it shows its cycle line, found in a
// screenshot by the ink of the word "Cycle" as the menu's value font draws it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "CanvasPicture.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "app/PngPicture.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"

namespace {

using namespace std::chrono_literals;

// The ink of a word in the value font: (x, y, dark) for each clearly inked or clearly
// empty pixel of its picture.
struct InkPoint {
    int x, y;
    bool ink;
};

std::vector<InkPoint> WordInk(const std::string& word)
{
    zarn::test::CanvasPicture picture(80, 24);
    zarn::platform::TextFactory factory;
    zarn::platform::TextFormat format("DejaVu Sans Mono", zarn::platform::FontWeightMedium,
                                      zarn::platform::FontStyle::Normal, zarn::platform::FontStretch::Normal, 16.0f,
                                      "en-us");
    auto black = zarn::platform::Brush::Solid({0, 0, 0, 1});
    // The panel's box: 12 high, the text centred in it.
    format.SetParagraphAlignment(zarn::platform::ParagraphAlignment::Center);
    picture.canvas.DrawText(factory, word, &format, {2, 6, 78, 18}, black.get(), false);
    std::vector<InkPoint> points;
    const auto alpha = [&](int x, int y) {
        return x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height() ? 0 : picture.Alpha(x, y);
    };
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            if (alpha(x, y) > 220)
                points.push_back({x, y, true});
            else if (alpha(x, y) == 0 && alpha(x - 1, y) == 0 && alpha(x + 1, y) == 0 && alpha(x, y - 1) == 0 &&
                     alpha(x, y + 1) == 0 && (x + y) % 3 == 0)
                points.push_back({x, y, false});
        }
    // The inked points first: at a place without the word they miss soonest, so the
    // search leaves it after a few.
    std::stable_partition(points.begin(), points.end(), [](const InkPoint& p) { return p.ink; });
    return points;
}

bool Dark(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) < 0x70 && ((pixel >> 8) & 0xFF) < 0x70 && (pixel & 0xFF) < 0x70;
}

// Whether the word stands somewhere in the left part of the picture.
bool FindWord(const zarn::test::Picture& shot, const std::vector<InkPoint>& word, uint32_t maxX)
{
    // Each pixel judged once: the search below looks at every one many times.
    const uint32_t width = std::min(maxX, shot.width);
    std::vector<uint8_t> dark(static_cast<size_t>(width) * shot.height);
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            dark[static_cast<size_t>(y) * width + x] = Dark(shot.at(x, y));
    const uint8_t* const picture = dark.data();
    const InkPoint* const first = word.data();
    const InkPoint* const end = first + word.size();
    // A few edge pixels may round the other way.
    const size_t allowed = word.size() / 20;
    for (uint32_t top = 0; top + 24 < shot.height; ++top)
        for (uint32_t left = 0; left + 80 < width; ++left) {
            const uint8_t* const corner = picture + static_cast<size_t>(top) * width + left;
            size_t misses = 0;
            for (const InkPoint* p = first; p != end; ++p)
                if ((corner[static_cast<size_t>(p->y) * width + static_cast<size_t>(p->x)] != 0) != p->ink &&
                    ++misses > allowed)
                    break;
            if (misses <= allowed)
                return true;
        }
    return false;
}

class PanelDisplayThreadTest : public zarn::test::AppFixture {};

TEST_F(PanelDisplayThreadTest, MenuOpenedOnTheProcessorPanelShowsItsCycleLine)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    const auto roms = zarn::test::sharedDir() / "roms";
    const std::vector<std::string> words = {"-con", "no", "-rk", (roms / "kernal.901227-03.bin").string(), "-rb",
                                            (roms / "basic.901226-01.bin").string(), "-rc",
                                            (roms / "characters.901225-01.bin").string()};
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    app_ = zarn::test::StartApplicationWithMenu(argv);
    app_->InitDrives();
    app_->SetupPALNTSC();
    const bool opened = app_->OpenDisplay();
    if (opened)
        app_->GetDesktopWindow()->SelectViewMode(ZARNRuntime::ViewScreen2D);
    app_->StartClock();
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << output;

    // The menu is open at start; focusing "Pause C64" opens the page of the processor panel.
    app_->GetGUIManager()->PostEvent(1038, ZARNMenu::GUICode::SetFocus);
    const std::vector<InkPoint> cycle = WordInk("Cycle");
    const std::vector<InkPoint> otherWord = WordInk("Cyclone");
    bool found = false;
    zarn::test::Picture shot;  // one buffer for every attempt
    zarn::test::ProgressWatch watch(300s);
    while (!found && !watch.Expired()) {
        const auto path = scratch_ / "panel.png";
        std::string error;
        ASSERT_TRUE(app_->GetDesktopWindow()->SaveScreenshot(path.string(), 300s, &error)) << error;
        ASSERT_TRUE(zarn::test::ReadPng(path, shot));
        found = FindWord(shot, cycle, 400);
        // The search tells words apart: one that shares the first four letters is not there.
        if (found) {
            EXPECT_FALSE(FindWord(shot, otherWord, 400));
        } else {
            std::this_thread::sleep_for(250ms);
        }
    }
    EXPECT_TRUE(found) << "no cycle line in " << (scratch_ / "panel.png");
    EXPECT_GT(app_->GetPanelValues().cpu.cycle, 0u);
}

}  // namespace
