// The desktop window's memory across its views: under a private Xvfb with the genuine
// ROMs, every view of the F9 cycle is shown once while the C64 runs, and back in the
// first view the program holds no more than half as much again as it did at the start.
// The layered views alone build over 300 MB (template blocks and their textures),
// which must go when another view is shown.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "platform/Memory.h"

namespace {

using namespace std::chrono_literals;
using namespace ZARNRuntime;

constexpr double MegaByte = 1024.0 * 1024.0;

// The resident set once the freed heap pages went back to the system.
double residentMegabytes()
{
    zarn::platform::TrimHeap();
    return static_cast<double>(zarn::platform::ResidentBytes()) / MegaByte;
}

}  // namespace

TEST(ViewMemoryThreadTest, EveryViewShownOnceLeavesTheMemoryWithinHalfAgainOfTheStart)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    const auto scratch = zarn::test::scratchDir();
    setenv("XDG_DOCUMENTS_DIR", scratch.c_str(), 1);
    std::vector<std::string> words;
    zarn::test::AddGenuineRomArguments(words);
    zarn::test::DisplayStart started;
    auto app = zarn::test::StartWithDisplay(words, started);
    ASSERT_TRUE(started.opened) << started.output;
    DirectXWindow* window = app->GetDesktopWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetViewMode() != 0; }));
    Template3D* layers = window->GetTemplate();
    ASSERT_NE(layers, nullptr);

    const auto showFor = [&](uint32_t passes) {
        const uint32_t presents = window->GetTotalPresents();
        return zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= presents + passes; }, 120s);
    };
    app->SetViewMode(DirectXWindow::ViewCycle[0]);
    ASSERT_TRUE(showFor(10));
    const double atStart = residentMegabytes();

    for (int32_t mode : {ViewScreen2D, ViewScreen3D, ViewEdit3D, ViewScreen3DExt}) {
        SCOPED_TRACE(DirectXWindow::GetViewModeName(mode, false));
        app->SetViewMode(mode);
        ASSERT_TRUE(showFor(4));
        if (mode == ViewEdit3D)
            layers->GetBlocks();  // what the editor's first edit builds
    }
    app->SetViewMode(DirectXWindow::ViewCycle[0]);
    ASSERT_TRUE(showFor(10));
    EXPECT_FALSE(layers->HasBlocks()) << "the template blocks outlived the layered views";
    const double atEnd = residentMegabytes();
    app->CloseDisplay();
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_LE(atEnd, atStart * 1.5) << "at start " << atStart << " MB, after the views " << atEnd << " MB";
}
