// The menu drawn over the picture: what one frame of the shipped menu costs the window
// thread, and what the C64's emulation speed is while another thread draws the menu
// (not at all, at 50 frames a second as the window does, and without pause). Needs
// the genuine ROMs from the shared folder for the C64 benchmark.
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "BootedC64.h"
#include "menu/GUIElementRenderer.h"
#include "menu/GUIManager.h"

namespace {

constexpr int Width = 1024;
constexpr int Height = 768;

// The shipped menu, open on a page, with its icons, a pinned panel and a message,
// drawn into a picture of the window's size.
class MenuScene {
public:
    explicit MenuScene(int32_t pageId)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height)),
          cr_(cairo_create(surface_)),
          canvas_(cr_, Width, Height),
          renderer_(&menu_, ZARN_ICON_DIR)
    {
        ok_ = menu_.Load(std::filesystem::path(ZARN_SOURCE_DIR) / "menu" / "GUI.xml") >= 0;
        menu_.SetMenuState(ZARNMenu::MenuState::OpenPinned);
        if (ZARNMenu::GUIElementPtr page = menu_.FindElement(pageId))
            if (ZARNMenu::GUIElementPtr first = page->GetRelative(ZARNMenu::GUIRelation::FirstChild))
                first->SetFocus();
        menu_.Pin(1313);
        menu_.ShowMessage(1, 0, 3600, "Speed 100%", 387);
        ok_ = ok_ && renderer_.CreateResources(&canvas_) >= 0;
        for (int32_t id = 293; id <= 439; ++id)
            renderer_.GetIcon(id);
    }
    ~MenuScene()
    {
        renderer_.ReleaseResources();
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    bool Ok() const { return ok_; }
    void Frame()
    {
        canvas_.Clear({0, 0, 0, 0});
        renderer_.DrawMenu();
        renderer_.DrawPinnedElements();
        renderer_.DrawMessages();
        cairo_surface_flush(surface_);
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    zarn::platform::Canvas2D canvas_;
    ZARNMenu::GUIManager menu_;
    ZARNMenu::GUIElementRenderer renderer_;
    bool ok_ = false;
};

void MenuFrame(benchmark::State& state)
{
    MenuScene scene(static_cast<int32_t>(state.range(0)));
    if (!scene.Ok()) {
        state.SkipWithError("menu or drawing resources missing");
        return;
    }
    for (auto _ : state)
        scene.Frame();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
// The first page (-1: the root) and the SID voice page, the longest list.
BENCHMARK(MenuFrame)->Arg(-1)->Arg(1263)->Unit(benchmark::kMicrosecond);

// 0: no menu thread; 1: the menu drawn 50 times a second; 2: drawn without pause.
void C64WarpWithMenu(benchmark::State& state)
{
    BootedC64 booted;
    if (!booted.boot(state, "zarn-menubench"))
        return;
    Computer& c64 = *booted.c64;
    uint64_t cycle = booted.cycle;

    const int64_t mode = state.range(0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::thread window;
    if (mode != 0) {
        window = std::thread([&] {
            MenuScene scene(-1);
            while (!stop.load(std::memory_order_relaxed)) {
                scene.Frame();
                frames.fetch_add(1, std::memory_order_relaxed);
                if (mode == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    constexpr uint64_t Batch = 100000;
    for (auto _ : state)
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
    stop.store(true);
    if (window.joinable())
        window.join();
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
    state.counters["menu frames"] = static_cast<double>(frames.load());
}
BENCHMARK(C64WarpWithMenu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(3.0))->UseRealTime();

}  // namespace
