// VIC-II frame output: the order of the screen calls in each render mode, the layer
// buffers, the voxel feed, BMP screenshots of recent frames and the debug grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PngScreen.h"
#include "TestSupport.h"
#include "VicScene.h"

namespace {

using zarn::test::CountingVoxels;
using zarn::test::PngScreen;
using zarn::test::SceneSprite;
using zarn::test::VicHarness;
using zarn::test::VicScene;

struct OrderCase {
    int32_t mode;
    std::vector<std::string> calls;
    int32_t rasterLines;
};

TEST(VIC2Output, ScreenCallsInEachRenderMode)
{
    const OrderCase cases[] = {
        {VIC2::RenderFlat, {"RasterLines", "FrameEnd", "FrameReady", "NewFrame"}, 312},
        {VIC2::RenderLayered, {"FrameEnd", "FrameReady", "NewFrame"}, 0},
        {VIC2::RenderVoxel, {"FrameEnd", "NewFrame"}, 0},
    };
    for (const OrderCase& c : cases) {
        VicHarness h;
        PngScreen screen;
        CountingVoxels voxels;
        h.vic->setRenderScreen(&screen);
        h.vic->setVICOutput(&voxels);
        h.vic->setRenderMode(c.mode);
        h.run(h.cyclesPerFrame());
        EXPECT_EQ(screen.calls, c.calls) << "mode " << c.mode;
        EXPECT_EQ(screen.rasterLines, c.rasterLines) << "mode " << c.mode;
        EXPECT_EQ(voxels.frames, c.mode == VIC2::RenderVoxel ? 1 : 0);
        EXPECT_EQ(h.vic->timing().FrameCount, 1u);
        EXPECT_EQ(h.vic->timing().CurrentScreenBuffer, 0);  // the ring moved on from 24
    }
}

TEST(VIC2Output, LayersSeparateBackgroundForegroundAndSpritesByPriority)
{
    VicScene scene;
    scene.fillCells(1, 5, 0xF0);  // left half of each cell foreground
    SceneSprite front{0, 100, 100, 1, false, false, false, false, {}};
    SceneSprite behind{1, 200, 100, 2, false, false, false, true, {}};
    std::memset(front.data, 0xFF, sizeof front.data);
    std::memset(behind.data, 0xFF, sizeof behind.data);
    scene.sprites = {front, behind};
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.vic->setRenderMode(VIC2::RenderLayered);
    h.run(2 * h.cyclesPerFrame());
    ASSERT_EQ(screen.layers.size(), 4u * VIC2::FrameBytes);
    auto at = [&](int32_t layer, int32_t line, int32_t x) {
        return screen.layers[static_cast<size_t>(layer) * VIC2::FrameBytes + line * 520 + x + 103];
    };
    // Line 60, X 24: foreground pixel; X 28: background.
    EXPECT_EQ(at(2, 60, 24), 5);
    EXPECT_EQ(at(0, 60, 28), 6);
    EXPECT_EQ(at(2, 60, 28), VIC2::LayerTransparent);
    EXPECT_EQ(at(0, 60, 24), 14);  // under a foreground pixel: the last background, here the border
    EXPECT_EQ(at(0, 60, 32), 6);
    // Border: L0 takes the border colour.
    EXPECT_EQ(at(0, 30, 100), 14);
    EXPECT_EQ(at(2, 30, 100), VIC2::LayerTransparent);
    // Sprite 0 in front goes to L3, sprite 1 behind to L1 where the graphics are background.
    EXPECT_EQ(at(3, 110, 100), 1);
    EXPECT_EQ(at(1, 110, 204), 2);
    EXPECT_EQ(at(3, 110, 204), VIC2::LayerTransparent);
    // The frame itself is drawn as in the flat mode.
    EXPECT_EQ(screen.lastFrame[110 * 520 + 100 + 103], 1);
    EXPECT_EQ(screen.lastFrame[110 * 520 + 200 + 103], 5);  // sprite 1 hidden by foreground
}

TEST(VIC2Output, VoxelFeedGetsTheDisplayWindowAndNoFrameBufferIsWritten)
{
    VicScene scene;
    scene.fillCells(1, 3, 0x80);  // one foreground pixel per cell row
    SceneSprite s{2, 100, 100, 1, false, false, false, false, {}};
    std::memset(s.data, 0xFF, sizeof s.data);
    scene.sprites = {s};
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    CountingVoxels voxels;
    h.vic->setRenderScreen(&screen);
    h.vic->setVICOutput(&voxels);
    h.vic->setRenderMode(VIC2::RenderVoxel);
    h.run(h.cyclesPerFrame());
    voxels = CountingVoxels{};
    h.run(h.cyclesPerFrame());
    EXPECT_EQ(voxels.frames, 1);
    EXPECT_EQ(voxels.charPixels, 320 * 200);
    EXPECT_EQ(voxels.foregroundPixels, 1000 * 8);
    EXPECT_EQ(voxels.lastCell, 999);
    EXPECT_EQ(voxels.spritePixels, 24 * 21);
    EXPECT_EQ(voxels.drawnSpritePixels, 24 * 21);
    EXPECT_GT(voxels.spriteDone, 0);
    EXPECT_TRUE(screen.lastFrame.empty());
    for (int32_t i = 0; i < VIC2::FrameRing; ++i) {
        const uint8_t* frame = h.vic->getFrameBuffer(i);
        ASSERT_TRUE(std::all_of(frame, frame + VIC2::FrameBytes, [](uint8_t b) { return b == 0; })) << i;
    }
}

// The flat output draws quiet half-cycles and plain background runs in one go; the
// layered mode draws every pixel on the general path into the same frame buffers. The
// frames must agree in every display mode and standard, across writes in mid-line that
// move the side borders and change the colours.
TEST(VIC2Output, FlatShortcutsDrawWhatThePixelByPixelPathDraws)
{
    for (const bool ntsc : {false, true}) {
        for (int32_t mode = 0; mode < 8; ++mode) {
            VicScene scene;
            scene.fillRandom(17u + static_cast<uint32_t>(mode));
            scene.d011 = 0x1B | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
            scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0);
            SceneSprite s{3, 150, 90, 7, (mode & 1) != 0, true, false, false, {}};
            std::memset(s.data, 0x5A, sizeof s.data);
            scene.sprites = {s};
            std::vector<uint8_t> rings[2];
            for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
                VicHarness h(ntsc);
                scene.load(h);
                h.vic->setRenderMode(render);
                h.run(h.cyclesPerFrame());
                h.writeAt(80, 30, 0xD016, scene.d016 & ~0x08);  // 38 columns from mid-line on
                h.writeAt(80, 50, 0xD021, 3);
                h.writeAt(81, 20, 0xD022, 9);
                h.writeAt(120, 20, 0xD016, scene.d016);  // 40 columns again
                // 38 columns between the two right compares: the side border stays open
                // to the next line's, showing the pixels outside the fetch window.
                h.writeAt(130, 56, 0xD016, scene.d016 & ~0x08);
                h.writeAt(131, 20, 0xD016, scene.d016);
                h.writeAt(160, 40, 0xD020, 1);
                h.writeAt(200, 62, 0xD016, (scene.d016 & ~0x08) | 3);
                h.run(h.cyclesPerFrame());
                const uint8_t* ring = h.vic->getFrameBuffer(0);
                rings[render == VIC2::RenderFlat ? 0 : 1].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
            }
            EXPECT_TRUE(rings[0] == rings[1]) << "mode " << mode << (ntsc ? " NTSC" : " PAL");
        }
    }
}

// Between the sprites' X positions the flat output takes the half-cycles without a
// sprite in reach on its quiet path; a sprite's data arriving after the line's sprite
// check (X beyond the fetches), the line's end and an X written ahead of the beam must
// end such a run. The layered mode looks at every sprite in every half-cycle: frames
// and collisions must agree.
TEST(VIC2Output, FlatOutputBetweenSpritesDrawsWhatThePixelByPixelPathDraws)
{
    const struct {
        int32_t number, x, y;
        bool multicolour, expandX;
    } placed[] = {{0, 400, 100, false, false}, {1, 480, 100, false, true}, {2, 2, 104, false, false},
                  {3, 60, 110, false, true},   {4, 200, 100, true, false}, {5, 330, 120, false, false}};
    for (const bool ntsc : {false, true}) {
        VicScene scene;
        scene.fillRandom(23);
        for (const auto& p : placed) {
            SceneSprite s{p.number, p.x, p.y, 2 + p.number, p.multicolour, p.expandX, false, false, {}};
            for (int32_t i = 0; i < 63; ++i)
                s.data[i] = static_cast<uint8_t>(i % 3 == 1 ? 0x81 : 0xC3);
            scene.sprites.push_back(s);
        }
        std::vector<uint8_t> rings[2];
        int32_t collisions[2][2] = {};
        for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
            VicHarness h(ntsc);
            scene.load(h);
            h.vic->setRenderMode(render);
            h.run(h.cyclesPerFrame());
            h.writeAt(106, 20, 0xD006, 160);   // sprite 3 ahead of the beam
            h.writeAt(122, 30, 0xD00A, 250);   // sprite 5 ahead of the beam
            h.writeAt(124, 40, 0xD010, 0x10);  // sprite 4 into the right border
            h.writeAt(124, 60, 0xD002, 40);    // sprite 1 at the next line's start
            h.run(h.cyclesPerFrame());
            const int32_t k = render == VIC2::RenderFlat ? 0 : 1;
            const uint8_t* ring = h.vic->getFrameBuffer(0);
            rings[k].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
            collisions[k][0] = h.vic->peek(0xD01E);
            collisions[k][1] = h.vic->peek(0xD01F);
        }
        EXPECT_TRUE(rings[0] == rings[1]) << (ntsc ? "NTSC" : "PAL");
        EXPECT_EQ(collisions[0][0], collisions[1][0]) << (ntsc ? "NTSC" : "PAL");
        EXPECT_EQ(collisions[0][1], collisions[1][1]) << (ntsc ? "NTSC" : "PAL");
    }
}

// A sprite display switched on in cycle 58 can match its X later in the same line (the
// right border): the flat output must leave its quiet path at once, as the pixel-by-pixel
// path does, so the two sprites there collide in that line on both.
TEST(VIC2Output, FlatOutputTakesASpriteDisplayStartedLateInTheLine)
{
    VicScene scene;
    scene.fillRandom(5);
    for (int32_t n : {0, 1}) {
        SceneSprite s{n, 385, 100, 1 + n, false, false, false, false, {}};
        std::memset(s.data, 0xFF, sizeof s.data);
        scene.sprites.push_back(s);
    }
    int32_t seen[2] = {};
    for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
        VicHarness h;
        scene.load(h);
        h.vic->setRenderMode(render);
        h.run(h.cyclesPerFrame());
        h.runTo(99, 1);
        h.cycle([&] { h.vic->read(0xD01E); });  // clears the last frame's collision
        h.runTo(101, 1);
        seen[render == VIC2::RenderFlat ? 0 : 1] = h.vic->peek(0xD01E);
    }
    EXPECT_EQ(seen[1], 3);
    EXPECT_EQ(seen[0], seen[1]);
}

// A collision asserts IRQ in the cycle its pixel sets the collision register, not at
// some later check of the half-cycle's events: sprite-background ($D01F, cause 2) and
// sprite-sprite ($D01E, cause 4).
TEST(VIC2Output, CollisionInterruptComesInTheCycleOfTheCollision)
{
    const struct {
        int32_t reg;
        int32_t cause;
        int32_t sprites;
    } cases[] = {{0xD01F, 0x02, 1}, {0xD01E, 0x04, 2}};
    for (const auto& c : cases) {
        VicScene scene;
        scene.fillRandom(5);
        for (int32_t n = 0; n < c.sprites; ++n) {
            SceneSprite s{n, 100 + 4 * n, 100, 1 + n, false, false, false, false, {}};
            std::memset(s.data, 0xFF, sizeof s.data);
            scene.sprites.push_back(s);
        }
        VicHarness h;
        scene.load(h);
        h.run(h.cyclesPerFrame());
        h.runTo(99, 1);
        h.cycle([&] { h.vic->read(c.reg); });
        h.cycle([&] { h.vic->write(0xD019, 0x0F); });
        h.cycle([&] { h.vic->write(0xD01A, c.cause); });
        h.irqEvents.clear();
        while (h.vic->peek(c.reg) == 0) {
            ASSERT_TRUE(h.irqEvents.empty()) << std::hex << c.reg;
            ASSERT_LT(h.position.line, 120) << std::hex << c.reg;
            h.cycle();
        }
        ASSERT_EQ(h.irqEvents.size(), 1u) << std::hex << c.reg;
        EXPECT_TRUE(h.irqEvents[0].level);
    }
}

// The flat output skips sprites whose shifter is not running and whose X is not among
// the four pixels of a half-cycle; the layered mode steps every candidate pixel by
// pixel. Random sprites (X across the line's ends and the shifter-loading X, every
// expansion, multicolour and priority) moved and switched in mid-line must give the
// same frames and the same collisions.
TEST(VIC2Output, FlatSpriteSkipDrawsWhatThePixelByPixelPathDraws)
{
    for (const bool ntsc : {false, true}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            uint32_t state = seed * 2654435761u;
            const auto next = [&state](uint32_t range) {
                state = state * 1664525u + 1013904223u;
                return static_cast<int32_t>((state >> 8) % range);
            };
            const auto someX = [&next] {
                static constexpr int32_t Edges[] = {0, 1, 2, 3, 4, 355, 356, 366, 367, 403, 404, 488, 499, 500, 503, 507, 511};
                return next(2) ? Edges[next(std::size(Edges))] : next(512);
            };
            VicScene scene;
            scene.fillRandom(seed);
            for (int32_t n = 0; n < 8; ++n) {
                SceneSprite s{n, someX(), 40 + next(200), next(16), next(2) != 0, next(2) != 0, next(2) != 0,
                              next(2) != 0, {}};
                for (uint8_t& b : s.data)
                    b = static_cast<uint8_t>(next(256));
                scene.sprites.push_back(s);
            }
            struct Write {
                int32_t line, cycle, address, value;
            };
            std::vector<Write> writes;
            for (int32_t k = 0; k < 40; ++k) {
                static constexpr int32_t Registers[] = {0xD000, 0xD002, 0xD004, 0xD006, 0xD008, 0xD00A, 0xD00C, 0xD00E,
                                                        0xD010, 0xD015, 0xD017, 0xD01B, 0xD01C, 0xD01D};
                const int32_t address = Registers[next(std::size(Registers))];
                writes.push_back({40 + next(220), 1 + next(62), address, address < 0xD010 ? someX() & 0xFF : next(256)});
            }
            std::sort(writes.begin(), writes.end(),
                      [](const Write& a, const Write& b) { return std::tie(a.line, a.cycle) < std::tie(b.line, b.cycle); });
            // Each write takes two cycles (a read first): keep them apart in one frame.
            writes.erase(std::unique(writes.begin(), writes.end(),
                                     [](const Write& a, const Write& b) {
                                         return a.line == b.line && b.cycle - a.cycle < 3;
                                     }),
                         writes.end());
            std::vector<uint8_t> rings[2];
            // Before each write: the collisions since the one before (read, so cleared)
            // and the interrupt latches.
            std::vector<int32_t> collisions[2];
            for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
                const int32_t r = render == VIC2::RenderFlat ? 0 : 1;
                VicHarness h(ntsc);
                scene.load(h);
                h.vic->setRenderMode(render);
                h.run(h.cyclesPerFrame());
                for (const Write& w : writes) {
                    h.runTo(w.line, w.cycle);
                    h.cycle([&] {
                        collisions[r].push_back(h.vic->read(0xD01E));
                        collisions[r].push_back(h.vic->read(0xD01F));
                        collisions[r].push_back(h.vic->peek(0xD019));
                    });
                    h.cycle([&] { h.vic->write(w.address, w.value); });
                }
                h.run(h.cyclesPerFrame());
                const uint8_t* ring = h.vic->getFrameBuffer(0);
                rings[r].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
            }
            const std::string which = "seed " + std::to_string(seed) + (ntsc ? " NTSC" : " PAL");
            EXPECT_TRUE(rings[0] == rings[1]) << which;
            EXPECT_EQ(collisions[0], collisions[1]) << which;
        }
    }
}

// With the debug grid on, the graphics records enter the delay line one at a time;
// without it, eight at a time as words, which wrap around the line's end where the fine
// scroll puts them. Every display mode through all eight scrolls, with mode writes in
// mid-line (which redraw records in place) and the idle accesses of the vertical border
// shown through an open side border, must give the same frames.
TEST(VIC2Output, EightRecordPushesDrawWhatOneAtATimeDraws)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    for (int32_t mode = 0; mode < 8; ++mode) {
        VicScene scene;
        scene.fillRandom(101u + static_cast<uint32_t>(mode));
        scene.d011 = 0x1B | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
        scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0);
        std::vector<uint8_t> rings[2];
        for (const bool grid : {false, true}) {
            VicHarness h;
            if (grid) {
                h.trace.SetLogFolder(folder.string() + "/");
                h.trace.SetDebugGrid(true);
            }
            scene.load(h);
            for (int32_t scroll = 1; scroll < 8; ++scroll)  // from the next line's fetches on
                h.writeAt(50 + 10 * scroll, 33, 0xD016, scene.d016 | scroll);
            h.writeAt(130, 40, 0xD011, scene.d011 ^ 0x40);
            h.writeAt(131, 25, 0xD016, (scene.d016 | 5) ^ 0x10);
            h.writeAt(150, 20, 0xD011, scene.d011);
            h.writeAt(151, 20, 0xD016, scene.d016 | 2);
            // The side border kept open from the last text lines into the bottom border,
            // 38 columns past each line's compares: the idle accesses there show.
            for (int32_t line = 249; line < 254; ++line) {
                h.writeAt(line, 56, 0xD016, (scene.d016 | 2) & ~0x08);
                h.writeAt(line + 1, 20, 0xD016, scene.d016 | 2);
            }
            h.run(h.cyclesPerFrame());
            const uint8_t* ring = h.vic->getFrameBuffer(0);
            rings[grid ? 1 : 0].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
        }
        EXPECT_TRUE(rings[0] == rings[1]) << "mode " << mode;
    }
}

// --- Screenshots ------------------------------------------------------------------

std::vector<std::filesystem::path> Files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(VIC2Output, ScreenshotCountIsLimitedToTheRing)
{
    const struct {
        int32_t count;
        size_t files;
    } cases[] = {{0, 1}, {-3, 1}, {3, 3}, {40, 25}};
    for (const auto& c : cases) {
        const std::filesystem::path folder = zarn::test::scratchDir();
        VicHarness h;
        h.run(2 * h.cyclesPerFrame());
        EXPECT_EQ(h.vic->saveScreenshots(folder, "shot", c.count), static_cast<int32_t>(c.files));
        const auto files = Files(folder);
        ASSERT_EQ(files.size(), c.files) << c.count;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = files[i].filename().string();
            // shot-yyyyMMdd-HHmmss-nn.bmp, numbered from 01 (oldest) to n (newest)
            ASSERT_EQ(name.size(), std::string("shot-20240101-120000-01.bmp").size()) << name;
            EXPECT_EQ(name.substr(0, 5), "shot-");
            EXPECT_EQ(name.substr(name.size() - 6), FormatString("%02zu.bmp", i + 1));
            EXPECT_EQ(std::filesystem::file_size(files[i]), 504u * 312u * 4u + 54u);
        }
    }
}

TEST(VIC2Output, NewestScreenshotIsTheLastFinishedFrame)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    VicScene scene;
    scene.fillRandom(5);
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.run(3 * h.cyclesPerFrame() + 1000);
    ASSERT_EQ(h.vic->saveScreenshots(folder, "last", 1), 1);
    const auto files = Files(folder);
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bmp.size(), 504u * 312u * 4u + 54u);
    // Compare the BMP's bottom-up rows with the frame through the palette's blue byte.
    static const uint8_t blue[16] = {0x00, 0xFF, 0x00, 0xEE, 0xCC, 0x55, 0xAA, 0x77,
                                     0x55, 0x00, 0x77, 0x33, 0x77, 0x66, 0xFF, 0xBB};
    int64_t differences = 0;
    for (int32_t y = 0; y < 312; ++y)
        for (int32_t x = 0; x < 504; ++x)
            differences += bmp[54 + (static_cast<size_t>(311 - y) * 504 + x) * 4] !=
                           blue[screen.lastFrame[static_cast<size_t>(y) * 520 + x] & 15];
    EXPECT_EQ(differences, 0);
}

// The emulation thread runs while another thread takes screenshots: the writer waits
// for the frame end and the emulation thread waits for the writer.
TEST(VIC2Output, ScreenshotsWhileTheEmulationThreadRuns)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    VicHarness h;
    const int64_t frameHalfCycles = 2 * h.cyclesPerFrame();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> halfCycles{0};
    std::thread emulation([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            h.vic->clock();
            halfCycles.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (halfCycles.load() < 2 * frameHalfCycles)
        std::this_thread::yield();
    const int32_t written = h.vic->saveScreenshots(folder, "run", 3);
    stop = true;
    emulation.join();
    EXPECT_EQ(written, 3);
    EXPECT_EQ(Files(folder).size(), 3u);
}

// --- Debug grid -------------------------------------------------------------------

TEST(VIC2Output, DebugGridRecordsTheChipsEventsAndDumpsAtFrameEnd)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    VicHarness h;
    h.trace.SetLogFolder(folder.string() + "/");
    h.trace.SetDebugGrid(true);
    h.run(h.cyclesPerFrame() + 60 * 63);
    EXPECT_TRUE(std::filesystem::exists(folder / "VIC.csv"));
    EXPECT_TRUE(std::filesystem::exists(folder / "VIC.bmp"));
    std::vector<VicGridCell> row(SystemTrace::GridCycles);
    ASSERT_TRUE(h.trace.CopyGridRow(51, row.data()));
    // Line $33 is a bad line: BA on in cycle 12 (half-cycle 22), RC reset in cycle 14
    // (half-cycle 26), matrix fetches in the second halves from cycle 15 (half-cycle 29).
    EXPECT_TRUE(row[22].events & GridBusRequestOn);
    EXPECT_TRUE(row[26].events & GridRowCounterReset);
    EXPECT_TRUE(row[29].events & GridMatrixAccess);
    EXPECT_EQ(row[29].values[0], 0x0400u);
    EXPECT_TRUE(row[30].events & GridGraphicsAccess);
    EXPECT_EQ(std::strlen(row[30].pixels), 8u);  // one g-access: eight records pushed
    EXPECT_TRUE(row[108].events & GridBusRequestOff);  // cycle 55
    ASSERT_TRUE(h.trace.CopyGridRow(50, row.data()));
    EXPECT_FALSE(row[22].events & GridBusRequestOn);
}

}  // namespace
