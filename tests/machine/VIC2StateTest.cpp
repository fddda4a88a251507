// VIC-II state: a VIC saved in mid-frame (sprites on) and restored into a fresh VIC
// in its reset state draws the following frames bit for bit and shows the same
// registers (recorder chunks and configuration keys), wrong tags are refused, and
// states with out-of-range indexes are refused without a change.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "VicScene.h"

namespace {

using zarn::test::SceneSprite;
using zarn::test::VicHarness;
using zarn::test::VicScene;

VicScene BusyScene()
{
    VicScene scene;
    scene.fillRandom(99);
    SceneSprite s0{0, 60, 80, 7, false, true, true, false, {}};
    SceneSprite s3{3, 150, 120, 2, true, false, false, true, {}};
    SceneSprite s6{6, 250, 200, 4, false, false, true, false, {}};
    for (SceneSprite* s : {&s0, &s3, &s6})
        for (int32_t i = 0; i < 63; ++i)
            s->data[i] = static_cast<uint8_t>(i * 37 + s->number);
    scene.sprites = {s0, s3, s6};
    return scene;
}

// One machine cycle with the raster tricks of the test program: colour splits, an
// XSCROLL change and a sprite that moves every frame.
void Step(VicHarness& h)
{
    const int64_t perFrame = int64_t{h.cyclesPerLine()} * h.linesPerFrame();
    const int64_t frame = h.cycles / perFrame;
    const int64_t inFrame = h.cycles % perFrame;
    const int32_t line = static_cast<int32_t>(inFrame / h.cyclesPerLine());
    const int32_t cycle = static_cast<int32_t>(inFrame % h.cyclesPerLine()) + 1;
    VIC2& v = *h.vic;
    std::function<void()> action;
    if (line == 150 && cycle == 20)
        action = [&] { v.write(0xD021, 2); };
    else if (line == 200 && cycle == 33)
        action = [&] { v.write(0xD021, 6); };
    else if (line == 170 && cycle == 40)
        action = [&] { v.write(0xD016, 0xCB); };
    else if (line == 180 && cycle == 12)
        action = [&] { v.write(0xD016, 0xD8); };
    else if (line == 190 && cycle == 5)
        action = [&] { v.write(0xD016, 0xC8); };
    else if (line == 5 && cycle == 5)
        action = [&, frame] { v.write(0xD000, static_cast<int32_t>(60 + 5 * frame) & 0xFF); };
    h.cycle(action);
}

void RunScript(VicHarness& h, int64_t cycles)
{
    for (int64_t i = 0; i < cycles; ++i)
        Step(h);
}

// A fresh harness with the same memory and cycle count as `a`. Its VIC keeps its
// reset state: every register the scene set must come from the restored state, so a
// register missing from the saved state shows.
std::unique_ptr<VicHarness> Twin(const VicScene& scene, const VicHarness& a)
{
    auto b = std::make_unique<VicHarness>();
    scene.loadMemory(*b);
    b->cycles = a.cycles;
    return b;
}

void ExpectSameFrames(VicHarness& a, VicHarness& b, int32_t firstBuffer, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = (firstBuffer + i) % VIC2::FrameRing;
        EXPECT_EQ(std::memcmp(a.vic->getFrameBuffer(k), b.vic->getFrameBuffer(k), VIC2::FrameBytes), 0)
            << "buffer " << k;
    }
    // All registers but the light pen latches, which hold their power-on bytes (no state).
    for (int32_t r = 0; r < 0x40; ++r) {
        if (r != 0x13 && r != 0x14) {
            EXPECT_EQ(a.vic->peek(0xD000 + r), b.vic->peek(0xD000 + r)) << "register " << r;
        }
    }
    EXPECT_EQ(a.vic->timing().FrameCount, b.vic->timing().FrameCount);
    EXPECT_EQ(a.vic->timing().RasterCycle, b.vic->timing().RasterCycle);
}

TEST(VIC2State, RecorderChunksRestoredInMidFrameDrawTheSameFrames)
{
    const VicScene scene = BusyScene();
    VicHarness a;
    scene.load(a);
    RunScript(a, 63 * 312 + 120 * 63 + 32);  // frame 1, line 120, cycle 33
    PlaybackRecorder recorder(nullptr);
    a.vic->saveState(recorder);
    const int32_t buffer = a.vic->timing().CurrentScreenBuffer;

    auto b = Twin(scene, a);
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b->vic->restoreState(recorder));
    a.baEvents.clear();
    RunScript(a, 3 * 63 * 312);
    RunScript(*b, 3 * 63 * 312);
    ExpectSameFrames(a, *b, buffer, 4);
    EXPECT_EQ(a.baEvents.size(), b->baEvents.size());
}

TEST(VIC2State, ConfigurationKeysRestoredInMidLineDrawTheSameFrames)
{
    const VicScene scene = BusyScene();
    VicHarness a;
    scene.load(a);
    RunScript(a, 2 * 63 * 312 + 175 * 63 + 41);  // frame 2, line 175 (XSCROLL 3), cycle 42
    ConfigurationMap saved;
    a.vic->saveConfiguration(saved);
    std::string text;
    saved.Write(text, 0);
    ConfigurationMap loaded;
    ASSERT_TRUE(loaded.Read(text));

    auto b = Twin(scene, a);
    ASSERT_TRUE(b->vic->loadConfiguration(loaded));
    for (int32_t k = 0; k < VIC2::FrameRing; ++k)
        ASSERT_EQ(std::memcmp(a.vic->getFrameBuffer(k), b->vic->getFrameBuffer(k), VIC2::FrameBytes), 0) << k;
    RunScript(a, 2 * 63 * 312);
    RunScript(*b, 2 * 63 * 312);
    ExpectSameFrames(a, *b, 0, VIC2::FrameRing);
}

// A $D011 write in the processor's half that forces a bad line counts from the next
// cycle: a state saved between the two carries the pending compare over.
TEST(VIC2State, StateSavedBetweenAForcedBadLineAndItsCycleTakesItUp)
{
    VicScene scene;
    scene.fillRandom(7);
    VicHarness a;
    scene.load(a);
    a.run(int64_t{a.cyclesPerLine()} * a.linesPerFrame());
    a.writeAt(57, 40, 0xD011, 0x1C);  // YSCROLL 4: line 59 is idle
    a.writeAt(59, 30, 0xD011, 0x1B);  // YSCROLL 3 = line 59 & 7
    ConfigurationMap saved;
    a.vic->saveConfiguration(saved);

    auto b = Twin(scene, a);
    ASSERT_TRUE(b->vic->loadConfiguration(saved));
    for (VicHarness* h : {&a, b.get()})
        h->runTo(59, 57);
    EXPECT_EQ(b->vic->timing().State, VIC2::StateDisplay);
    EXPECT_EQ(b->vic->timing().VC, a.vic->timing().VC);
    a.run(int64_t{a.cyclesPerLine()} * a.linesPerFrame());
    b->run(int64_t{b->cyclesPerLine()} * b->linesPerFrame());
    ExpectSameFrames(a, *b, 0, VIC2::FrameRing);
}

TEST(VIC2State, WrongTagIsRefusedAndTheVicIsUnchanged)
{
    VicHarness h;
    h.run(1000);
    PlaybackRecorder recorder(nullptr);
    recorder.BeginChunk(MakeChunkTag("6581"));
    recorder.WriteEnd();
    recorder.EndChunk();
    recorder.SetReadOffset(0);
    const int32_t line = h.vic->timing().Rasterline;
    EXPECT_FALSE(h.vic->restoreState(recorder));
    EXPECT_EQ(h.vic->timing().Rasterline, line);
}

TEST(VIC2State, MissingSpriteChunkFailsAfterTheChipPartWasApplied)
{
    VicHarness a;
    a.run(5000);
    PlaybackRecorder full(nullptr);
    a.vic->saveState(full);
    // Copy only the "6569" chunk, then append another chunk where "SPR0" belongs.
    PlaybackRecorder cut(nullptr);
    full.SetReadOffset(5);  // the payload length in the chunk header
    const uint64_t payloadEnd = 9 + uint64_t{full.ReadInt32()};
    full.SetReadOffset(0);
    for (uint64_t i = 0; i < payloadEnd; ++i)
        cut.WriteByte(full.ReadByte());
    cut.BeginChunk(MakeChunkTag("SPRX"));
    cut.WriteEnd();
    cut.EndChunk();

    VicHarness b;
    cut.SetReadOffset(0);
    EXPECT_FALSE(b.vic->restoreState(cut));
    EXPECT_EQ(b.vic->timing().RasterCycle, a.vic->timing().RasterCycle);
    EXPECT_EQ(b.vic->timing().Rasterline, a.vic->timing().Rasterline);
}

// --- Out-of-range states ---------------------------------------------------------

struct BadKey {
    const char* child;  // sprite or pipeline map, or null for the VIC's own map
    const char* key;
    int32_t value;
};

const BadKey BadKeys[] = {
    {nullptr, "Rasterline", 400},        {nullptr, "Rasterline", -2},     {nullptr, "RasterCycle", 126},
    {nullptr, "VMLI", 64},               {nullptr, "VC", 1024},           {nullptr, "RC", 8},
    {nullptr, "CurrentScreenBuffer", 25}, {nullptr, "PixelDataInput", 28}, {nullptr, "PixelDataOutput", -1},
    {nullptr, "GraphicsMode", 8},        {nullptr, "XCoord", 504},        {nullptr, "FirstXCoord", 500},
    {nullptr, "xResolution", 1000},      {nullptr, "yResolution", 400},   {nullptr, "State", 2},
    {nullptr, "BaseAddressColorMemory", 0xD000}, {nullptr, "ColorBorder", 16},
    {"Sprite3", "CurrentByte", 3},       {"Sprite0", "CurrentBitmapMaskShift", 9}, {"Sprite7", "MC", 64},
    {"Pixeldata5", "Color", 0x90},       {"Pixeldata5", "Index", 6},
};

TEST(VIC2State, ConfigurationWithAnIndexOutOfRangeIsRefused)
{
    VicHarness a;
    a.run(30000);
    for (const BadKey& bad : BadKeys) {
        ConfigurationMap map;
        a.vic->saveConfiguration(map);
        ConfigurationMap* target = bad.child ? map.FindMap(bad.child) : &map;
        ASSERT_NE(target, nullptr);
        target->SetInt(bad.key, bad.value);
        VicHarness b;
        b.run(777);
        const VIC2::Timing before = b.vic->timing();
        EXPECT_FALSE(b.vic->loadConfiguration(map)) << bad.key << " " << bad.value;
        EXPECT_EQ(b.vic->timing().Rasterline, before.Rasterline) << bad.key;
        EXPECT_EQ(b.vic->timing().RasterCycle, before.RasterCycle) << bad.key;
        b.run(63 * 312);  // and keeps running
    }
}

TEST(VIC2State, ConfigurationWithAShortFrameBufferIsRefused)
{
    VicHarness a;
    ConfigurationMap map;
    a.vic->saveConfiguration(map);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    map.SetData("ScreenBuffer7", bytes, sizeof bytes);
    VicHarness b;
    EXPECT_FALSE(b.vic->loadConfiguration(map));
}

// Byte offsets in the "6569" chunk (after the 9-byte header): counters at 4, the buffer
// number at 21, the screen record at 25; the geometry follows the two line buffers.
struct BadField {
    const char* name;
    bool afterScreen;  // offset counted from the end of the line buffers
    uint64_t offset;
    int32_t value;
};

const BadField BadFields[] = {
    {"VMLI", false, 4 + 12, 64},
    {"RC", false, 4 + 8, 9},
    {"CurrentScreenBuffer", false, 21, 30},
    {"XCoord", true, 5 * 4, 600},
    {"Rasterline", true, 6 * 4, 400},
    {"RasterCycle", true, 7 * 4, 126},
    {"GraphicsMode", true, 8 * 4, 9},
};

// A sprite without DMA still takes MC from MCBASE in cycle 58: a state restored with the
// two apart (here after cycle 16) must not count as sprites at rest, whose line skips it.
TEST(VIC2State, RestoredMcApartFromMcBaseTakesItInCycle58)
{
    struct Pair {
        int32_t mc;
        int32_t mcBase;
    };
    for (const Pair& p : {Pair{5, 40}, Pair{63, 0}, Pair{40, 63}}) {
        VicHarness a;
        a.runTo(100, 20);
        ConfigurationMap map;
        a.vic->saveConfiguration(map);
        ConfigurationMap* sprite = map.FindMap("Sprite2");
        ASSERT_NE(sprite, nullptr);
        sprite->SetInt("MC", p.mc);
        sprite->SetInt("MCBase", p.mcBase);
        VicHarness b;
        b.runTo(90, 1);
        ASSERT_TRUE(b.vic->loadConfiguration(map));
        ASSERT_FALSE(b.vic->sprite(2).s.DMA);
        b.run(37);  // into cycle 58's display check
        EXPECT_EQ(b.vic->sprite(2).s.MC, p.mc) << p.mc << " " << p.mcBase;
        b.run(2);
        EXPECT_EQ(b.vic->sprite(2).s.MC, p.mcBase) << p.mc << " " << p.mcBase;
        b.run(63);
        EXPECT_EQ(b.vic->sprite(2).s.MC, p.mcBase) << p.mc << " " << p.mcBase;
        EXPECT_EQ(b.vic->sprite(2).s.MCBase, p.mcBase) << p.mc << " " << p.mcBase;
    }
}

TEST(VIC2State, RecorderChunkWithAnIndexOutOfRangeIsRefused)
{
    VicHarness a;
    a.run(20000);
    PlaybackRecorder saved(nullptr);
    a.vic->saveState(saved);
    saved.SetReadOffset(9 + 25 + 5);
    const uint64_t screenBytes = saved.ReadUInt64();
    const uint64_t geometry = 9 + 25 + 5 + 8 + screenBytes + 2 * (8 + 160);
    for (const BadField& bad : BadFields) {
        const uint64_t at = (bad.afterScreen ? geometry : 9) + bad.offset;
        PlaybackRecorder patched(nullptr);
        saved.SetReadOffset(0);
        for (uint64_t i = 0; i < saved.WriteOffset(); ++i) {
            const uint8_t b = saved.ReadByte();
            patched.WriteByte(i >= at && i < at + 4 ? static_cast<uint8_t>(bad.value >> (8 * (i - at))) : b);
        }
        VicHarness b;
        b.run(555);
        const VIC2::Timing before = b.vic->timing();
        patched.SetReadOffset(0);
        EXPECT_FALSE(b.vic->restoreState(patched)) << bad.name;
        EXPECT_EQ(b.vic->timing().Rasterline, before.Rasterline) << bad.name;
        EXPECT_EQ(b.vic->timing().VMLI, before.VMLI) << bad.name;
        b.run(63 * 312);
    }
    // The unpatched copy is accepted.
    VicHarness c;
    saved.SetReadOffset(0);
    EXPECT_TRUE(c.vic->restoreState(saved));
}

// A VIC that ran with its sprites on other lines takes the restored sprites' Y at once:
// each restored sprite starts its DMA at its own line, by the recorder chunks and by
// the configuration keys.
TEST(VIC2State, StateRestoredOverARunningVicStartsSpritesAtTheirLines)
{
    const VicScene scene = BusyScene();
    VicHarness a;
    scene.load(a);
    RunScript(a, 63 * 312 + 40 * 63 + 10);  // frame 1, line 40: above every sprite
    PlaybackRecorder recorder(nullptr);
    a.vic->saveState(recorder);
    ConfigurationMap keys;
    a.vic->saveConfiguration(keys);
    const int32_t buffer = a.vic->timing().CurrentScreenBuffer;
    RunScript(a, 2 * 63 * 312);

    VicScene elsewhere = scene;
    for (SceneSprite& s : elsewhere.sprites)
        s.y += 9;
    for (const bool byKeys : {false, true}) {
        auto b = Twin(scene, a);
        elsewhere.loadRegisters(*b);
        RunScript(*b, 63 * 312);  // the DMA checks have seen the other lines
        b->cycles = 63 * 312 + 40 * 63 + 10;
        recorder.SetReadOffset(0);
        ASSERT_TRUE(byKeys ? b->vic->loadConfiguration(keys) : b->vic->restoreState(recorder));
        RunScript(*b, 2 * 63 * 312);
        SCOPED_TRACE(byKeys ? "configuration keys" : "recorder chunks");
        ExpectSameFrames(a, *b, buffer, 2);
    }
}

// After a reset every sprite's Y is 0: a sprite enabled then starts its DMA at line 0
// (and 256), also when the sprites were on other lines before the reset.
TEST(VIC2State, ResetSpritesStartTheirDmaAtLineZero)
{
    const VicScene scene = BusyScene();
    VicHarness ran;
    scene.load(ran);
    for (int32_t n = 0; n < 8; ++n)
        ran.vic->write(0xD001 + 2 * n, 60 + 20 * n);  // no sprite on line 0 before the reset
    RunScript(ran, 63 * 312);
    VicHarness fresh;
    scene.loadMemory(fresh);
    fresh.cycles = ran.cycles;
    for (VicHarness* h : {&ran, &fresh}) {
        h->vic->reset();
        h->vic->write(0xD015, 0xFF);
        h->baEvents.clear();
        h->run(2 * 63 * 312);
    }
    ASSERT_FALSE(fresh.baEvents.empty());
    ASSERT_EQ(ran.baEvents.size(), fresh.baEvents.size());
    for (size_t i = 0; i < ran.baEvents.size(); ++i) {
        EXPECT_EQ(ran.baEvents[i].line, fresh.baEvents[i].line) << i;
        EXPECT_EQ(ran.baEvents[i].cycle, fresh.baEvents[i].cycle) << i;
    }
}

}  // namespace

// A $D017 write that clears a sprite's Y expansion while its flip-flop is clear leaves a
// crunch request, which the next cycle 15 clears before cycle 16 looks at it. A state
// saved with the request and restored over a VIC that had none must clear it there too,
// so that cycle 16 takes MC into MCBASE as the saving VIC does, without a crunch.
TEST(VIC2State, RestoredCrunchRequestIsClearedInCycle15)
{
    VicHarness a;
    a.vic->write(0xD015, 0x04);
    a.vic->write(0xD005, 90);
    a.vic->write(0xD017, 0x04);
    a.runTo(100, 20);
    while (a.vic->sprite(2).s.yExpandFlipFlop)
        a.run(a.cyclesPerLine());
    a.cycle([&] { a.vic->write(0xD017, 0); });
    ASSERT_TRUE(a.vic->sprite(2).s.YExpandClearedIn15);
    PlaybackRecorder recorder(nullptr);
    a.vic->saveState(recorder);
    ConfigurationMap keys;
    a.vic->saveConfiguration(keys);
    const int64_t saved = a.cycles;
    const int64_t span = 2 * a.cyclesPerLine();
    a.run(span);
    const Sprite::State expected = a.vic->sprite(2).s;
    ASSERT_FALSE(expected.YExpandClearedIn15);

    for (const bool byKeys : {false, true}) {
        SCOPED_TRACE(byKeys ? "configuration keys" : "recorder chunks");
        VicHarness b;
        b.run(int64_t{b.cyclesPerLine()} * b.linesPerFrame());  // its own cycles 15 found no request
        b.cycles = saved;
        recorder.SetReadOffset(0);
        ASSERT_TRUE(byKeys ? b.vic->loadConfiguration(keys) : b.vic->restoreState(recorder));
        b.run(span);
        const Sprite::State& s = b.vic->sprite(2).s;
        EXPECT_FALSE(s.YExpandClearedIn15);
        EXPECT_EQ(s.MCBase, expected.MCBase);
        EXPECT_EQ(s.MC, expected.MC);
    }
}

// DEN is sampled in every cycle of line $30. A state taken there with DEN on but not yet
// sampled (configuration keys may give one) takes it in its next cycle, whichever step
// that cycle runs: BA only, sprite pointers or data, c- or g-accesses. PAL and NTSC.
TEST(VIC2State, DenOnInLine30IsSampledInTheNextCycle)
{
    for (const bool ntsc : {false, true}) {
        VicHarness a(ntsc);
        a.run(int64_t{a.cyclesPerLine()} * a.linesPerFrame());
        a.runTo(0x30, 1);
        for (int32_t cycle = 1; cycle <= a.cyclesPerLine(); ++cycle) {
            ASSERT_TRUE(a.vic->registers().DisplayEnabled);
            ConfigurationMap keys;
            a.vic->saveConfiguration(keys);
            keys.SetBool("DENSetIn30", false);
            VicHarness b(ntsc);
            ASSERT_TRUE(b.vic->loadConfiguration(keys));
            b.cycle();
            EXPECT_TRUE(b.vic->timing().DENSetIn30) << (ntsc ? "NTSC" : "PAL") << " cycle " << cycle;
            a.cycle();
        }
    }
}
