// SID6581 and its voices, tested alone: register writes, then cycle by cycle.
#include "machine/SID6581.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/WavWriter.h"
#include "TestSupport.h"

namespace {

constexpr int32_t Base = 0xD400;

// A SID on its own, with the machine's trace context and a run-status word of its own.
struct SidHarness {
    SystemTrace trace{nullptr, "C64"};
    RunStatusWord runStatus{0};
    SID6581 sid{"SID", &trace, nullptr};
    uint64_t cycle = 0;

    SidHarness()
    {
        trace.SetConsoleOutput(nullptr);
        sid.setRunStatusWord(&runStatus);
    }
    void write(int32_t reg, int32_t value) { sid.write(Base + reg, value); }
    void run(uint64_t cycles)
    {
        for (uint64_t i = 0; i < cycles; ++i)
            sid.clock(++cycle);
    }
    // TEST set and released on every voice: the accumulators count from 0 (power-on
    // leaves them at $555555), the LFSRs shift once.
    void clearAccumulators()
    {
        for (int32_t v = 0; v < 3; ++v) {
            write(7 * v + SID6581::VCREG1, OSC::Test);
            write(7 * v + SID6581::VCREG1, 0);
        }
    }
};

// Collects the samples handed over.
struct Capture final : IAudioSampleCallback {
    std::vector<int16_t> left, right;
    bool OnSample(int16_t l, int16_t r) override
    {
        left.push_back(l);
        right.push_back(r);
        return true;
    }
};

// A harness whose SID hands its samples to a Capture.
struct SoundHarness : SidHarness {
    Capture sink;
    SoundHarness() { sid.setAudioSampleCallback(&sink); }
    ~SoundHarness() { sid.setAudioSampleCallback(nullptr); }
};

// --- Register map ---------------------------------------------------------------------

TEST(SID6581Registers, WritesRepeatEvery64BytesAndStoreTheImage)
{
    SidHarness h;
    h.write(0x20, 0x5A);  // $D420: an unused cell
    EXPECT_EQ(h.sid.peek(Base + 0x20), 0x5A);
    EXPECT_EQ(h.sid.voice(0).registers().frequency, 0) << "no register decoded";

    h.write(0x40, 0x34);  // $D440 acts as $D400
    h.write(0x41, 0x12);
    EXPECT_EQ(h.sid.voice(0).registers().frequency, 0x1234);
    EXPECT_EQ(h.sid.peek(Base + 0x00), 0x34);
    EXPECT_EQ(h.sid.read(Base + 0x00), 0) << "write-only registers read 0";
}

TEST(SID6581Registers, ReadableRegistersAndOpenOffsets)
{
    SidHarness h;
    h.write(SID6581::VCREG2, 0x41);
    h.write(SID6581::RESON, 0xAF);  // resonance 10, routing 1-3, EXT IN bit 3
    h.write(SID6581::SIGVOL, 0x9C);
    EXPECT_EQ(h.sid.read(Base + 0x0B), 0x41);
    EXPECT_EQ(h.sid.read(Base + 0x17), 0xA7) << "bit 3 reads 0";
    EXPECT_EQ(h.sid.read(Base + 0x18), 0x9C);
    EXPECT_EQ(h.sid.read(Base + 0x3B), 0) << "reads do not repeat";
    EXPECT_EQ(h.sid.read(Base + 0x1D), 0);
    EXPECT_STREQ(h.sid.getRegisterName(Base + 0x05), "OSC1 Attack&Decay");
    EXPECT_STREQ(h.sid.getRegisterName(Base + 0x1C), "ENV3");
    EXPECT_EQ(h.sid.getRegisterName(Base + 0x1D), nullptr);
}

TEST(SID6581Registers, PotReadsInMouseAndPaddleMode)
{
    SidHarness h;
    h.sid.paddles().mouseX = 37;
    h.sid.paddles().readX = false;
    EXPECT_EQ(h.sid.read(Base + SID6581::POTX), 74);
    EXPECT_TRUE(h.sid.paddles().readX) << "the C64 read the counter";
    h.sid.paddles().mouseMode = false;
    h.sid.paddles().potY = 200;
    EXPECT_EQ(h.sid.read(Base + SID6581::POTY), 200);
}

TEST(SID6581Registers, TestResultWriteEndsTheRunOnlyInTestMode)
{
    SidHarness h;
    h.write(0x3FF, 0x42);
    EXPECT_EQ(h.runStatus.load(), 0u);
    EXPECT_EQ(h.sid.peek(Base + 0x3F), 0x42);
    h.runStatus = RunStatusTestMode;
    h.write(0x3FF, 0x42);
    EXPECT_EQ(h.runStatus.load(), 0x342u);
}

TEST(SID6581Registers, BitNamesOfTheMonitor)
{
    SidHarness h;
    int32_t mask = 0;
    EXPECT_STREQ(h.sid.getBitNames(Base + 0x12, 3, mask), "Noise[ ],Noise[X]");
    EXPECT_EQ(mask, 128);
    EXPECT_STREQ(h.sid.getBitNames(Base + 0x18, 3, mask), "OSC3[X],OSC3[ ]");
    EXPECT_EQ(h.sid.getBitNames(Base + 0x05, 2, mask), nullptr);
    EXPECT_EQ(h.sid.getBitNames(Base + 0x00, 0, mask), nullptr);
    const char* const* byBit = h.sid.getBitNames(Base + 0x04);
    ASSERT_NE(byBit, nullptr);
    EXPECT_STREQ(byBit[0], "Noise[ ],Noise[X]");  // bit 7 first
    EXPECT_STREQ(byBit[7], "Gate[ ],Gate[X]");
}

// Verbose trace lines of the "SID" module (slot 9 of the C64's modules).
struct TraceLines final : ITraceCallback {
    std::vector<std::string> lines;
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                 const char* text) override
    {
        lines.emplace_back(text);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
};

TEST(SID6581Registers, VerboseTraceTexts)
{
    SidHarness h;
    const char* modules[] = {"Global", "CPU", "Memory", "VIC", "CIA", "ASM", "Keyboard", "Computer", "Interface", "SID"};
    for (int32_t i = 0; i < 10; ++i)
        h.trace.RegisterModule(i, modules[i], i == 9 ? TraceLevel::Verbose : TraceLevel::Error);
    TraceLines listener;
    h.trace.AddTraceCallback(&listener);
    h.write(SID6581::FRELO1, 0x46);
    h.write(SID6581::FREHI1, 0x1D);
    h.write(SID6581::VCREG1, 0x45);
    h.write(SID6581::ATDCY1, 0x30);
    h.write(SID6581::CUTHI, 0x10);
    h.write(SID6581::RESON, 0xF5);
    h.write(SID6581::SIGVOL, 0x9F);
    h.trace.RemoveTraceCallback(&listener);
    const std::vector<std::string> expected = {
        "OSC[1] Frequence[4 Hz] 0x0046",
        "OSC[1] Frequence[440 Hz] 0x1D46",
        "OSC[1] Wave[Square] Sync[N] Ring[Y] Test[N]",
        "OSC[1] Attack",
        "OSC[1] Attack[3]",
        "FilterCutoff[542 Hz]",
        "Resonance[15] Filter[OSC1[On] OSC2[Off] OSC3[On]]",
        "Volume[15] OSC3[Off] Filter[LP]",
    };
    EXPECT_EQ(listener.lines, expected);
}

// --- Oscillator and noise ---------------------------------------------------------------

// Reference LFSR: 23 bits, feedback bit 22 XOR bit 17 into bit 0, shifted two steps
// after accumulator bit 19 rises.
uint32_t shiftLfsr(uint32_t noise) { return ((noise << 1) & 0x7FFFFF) | (((noise >> 22) ^ (noise >> 17)) & 1); }

TEST(SID6581Voice, NoiseFollowsTheLfsrTapsAndShowsInRandom)
{
    SidHarness h;
    h.write(SID6581::FRELO3, 0xFF);
    h.write(SID6581::FREHI3, 0xFF);
    h.write(SID6581::VCREG3, 0x80);  // noise, gate off
    EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), 0xFE) << "power-on LFSR";
    uint32_t acc = 0x555555, noise = OSC::NoiseSeed;  // the power-on accumulator
    int32_t shifts = 0, pipeline = 0;
    for (int32_t i = 0; i < 50000; ++i) {
        const uint32_t next = acc + 0xFFFF;
        if (!(acc & 0x80000) && (next & 0x80000)) {
            pipeline = 2;
        } else if (pipeline && --pipeline == 0) {
            noise = shiftLfsr(noise);
            ++shifts;
        }
        acc = next & 0xFFFFFF;
        h.run(1);
        ASSERT_EQ(h.sid.voice(2).oscillator().noise, noise) << "step " << i;
        ASSERT_EQ(h.sid.voice(2).oscillator().accumulator, acc);
    }
    EXPECT_GT(shifts, 3000);
    // RANDOM = output bits 11..4 = LFSR bits 20, 18, 14, 11, 9, 5, 2, 0.
    uint32_t expected = 0;
    const int32_t taps[8] = {20, 18, 14, 11, 9, 5, 2, 0};
    for (int32_t b = 0; b < 8; ++b)
        expected |= ((noise >> taps[b]) & 1u) << (7 - b);
    EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), static_cast<int32_t>(expected));

    // TEST: accumulator 0, the LFSR stands until its cells drift to ones.
    h.write(SID6581::VCREG3, 0x88);
    h.run(100);
    EXPECT_EQ(h.sid.voice(2).oscillator().accumulator, 0u);
    EXPECT_EQ(h.sid.voice(2).oscillator().noise, noise);
    EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), static_cast<int32_t>(expected)) << "noise still shows";
    h.run(OSC::NoiseFillSteps);
    EXPECT_EQ(h.sid.voice(2).oscillator().noise, 0x7FFFFFu);
    // Releasing TEST shifts once, with bit 17 inverted as the new bit 0.
    h.write(SID6581::VCREG3, 0x80);
    EXPECT_EQ(h.sid.voice(2).oscillator().noise, 0x7FFFFEu);
    EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), 0xFE);
}

// TEST stops the LFSR; its cells drift to ones only after about 50000 steps, so a
// program that holds TEST for two PAL frames between noise samples finds the LFSR it
// left, shifted once by the falling edge.
TEST(SID6581Voice, TestHeldForTwoFramesKeepsTheLfsr)
{
    struct Case {
        uint64_t held;  // steps with TEST
        bool filled;
    } cases[] = {{2 * 312 * 63, false}, {OSC::NoiseFillSteps - 1, false}, {OSC::NoiseFillSteps, true}};
    for (const Case& c : cases) {
        SidHarness h;
        h.write(SID6581::FREHI3, 0x10);
        h.write(SID6581::VCREG3, 0x80);
        h.run(100000);  // noise running: an LFSR far from all ones
        h.write(SID6581::VCREG3, 0x88);
        const uint32_t before = h.sid.voice(2).oscillator().noise;
        ASSERT_NE(before & 0x7FFFFE, 0x7FFFFEu);
        h.run(c.held);
        h.write(SID6581::VCREG3, 0x80);
        const uint32_t expected = c.filled ? 0x7FFFFE : ((before << 1) & 0x7FFFFF) | ((~before >> 17) & 1);
        EXPECT_EQ(h.sid.voice(2).oscillator().noise, expected) << "TEST held " << c.held;
    }
}

// A combined waveform with noise writes its zero bits back into the LFSR: on the
// falling TEST edge from what the waveforms selected before and after share (except
// in the cases listed), and in every step after. Sequences as a real 6581 gives them, read through OSC3
// after shifting the LFSR with TEST pulses.
TEST(SID6581Voice, CombinedNoiseWritesBackIntoTheLfsr)
{
    struct Case {
        uint8_t from, to;
        uint8_t expected[4];
    } cases[] = {
        {0x88, 0x90, {0xFE, 0x6C, 0xD8, 0xB5}},  // into noise+triangle: cleared after the edge's shift
        {0x98, 0x90, {0x6C, 0x48, 0x91, 0x91}},  // out of noise+triangle: cleared before it as well
        {0xA8, 0x90, {0xFE, 0x6C, 0xD8, 0xB5}},  // sawtooth to triangle: no write-back on the edge
        {0xB8, 0xE0, {0x6C, 0x48, 0x91, 0x91}},
        {0xC8, 0x80, {0xFE, 0xFC, 0xFC, 0xFC}},  // noise+pulse (pulse high) keeps every bit
        {0xC8, 0xA0, {0xFE, 0x6C, 0xD8, 0xB5}},
        {0xE8, 0xA0, {0x6C, 0x48, 0x91, 0x91}},
        {0xF8, 0x80, {0xFE, 0xFC, 0xFC, 0xFC}},  // into plain noise: no write-back on the edge
        // What both selections share counts: noise+pulse, with output bits 6..4 low.
        {0xD8, 0xC0, {0xFC, 0xF8, 0xF4, 0xF8}},
        {0xE8, 0xC0, {0xFC, 0xF8, 0xF4, 0xF8}},
        {0xD8, 0xE0, {0xFC, 0x68, 0xD0, 0xB1}},
    };
    for (const Case& c : cases) {
        SidHarness h;
        h.write(SID6581::PWLO3, 0);  // pulse width 0: the pulse stays high
        h.write(SID6581::PWHI3, 0);
        h.write(SID6581::VCREG3, 0x88);
        h.run(OSC::NoiseFillSteps);  // all ones
        h.write(SID6581::VCREG3, c.from);
        h.run(8);
        h.write(SID6581::VCREG3, c.to);
        h.run(8);
        for (int32_t i = 0; i < 4; ++i) {
            h.write(SID6581::VCREG3, 0x88);
            h.run(2);
            h.write(SID6581::VCREG3, 0x80);
            h.run(2);
            EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), c.expected[i])
                << std::hex << int{c.from} << " to " << int{c.to} << ", read " << i;
        }
    }
}

// TEST rising with a combined noise waveform writes back once more (with the
// accumulator before it clears): a program's reset loop of $F8/$80 pulses, then
// $88/$80 pulses, leaves the same LFSR whatever it held before.
TEST(SID6581Voice, TestRiseWithCombinedNoiseClearsTheTappedCells)
{
    for (const uint16_t frequency : {0, 0xFFFF, 0x1234}) {
        SidHarness h;
        h.write(SID6581::FRELO3, frequency & 0xFF);
        h.write(SID6581::FREHI3, frequency >> 8);
        h.write(SID6581::VCREG3, 0x80);
        h.run(5000);
        h.write(SID6581::FRELO3, 0);
        h.write(SID6581::FREHI3, 0);
        for (int32_t i = 0; i < 7; ++i) {
            h.write(SID6581::VCREG3, 0xF8);
            h.write(SID6581::VCREG3, 0x80);
        }
        for (int32_t i = 0; i < 17; ++i) {
            h.write(SID6581::VCREG3, 0x88);
            h.write(SID6581::VCREG3, 0x80);
        }
        EXPECT_EQ(h.sid.voice(2).oscillator().noise, 0x03FFFFu) << "frequency " << frequency;
        EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), 0x3F);
    }
}

// 6581: a combined waveform with sawtooth whose top output bit is low pulls
// accumulator bit 23 low.
TEST(SID6581Voice, SawtoothCombinationDrivesTheAccumulatorTopBitLow)
{
    SidHarness h;
    h.clearAccumulators();
    h.write(SID6581::FRELO3, 0x00);
    h.write(SID6581::FREHI3, 0x80);
    h.write(SID6581::VCREG3, 0x20);
    h.run(0x103);  // accumulator 0x818000
    ASSERT_GE(h.sid.read(Base + SID6581::RANDOM), 0x80);
    h.write(SID6581::VCREG3, 0x30);  // sawtooth+triangle: no top bit
    h.run(1);
    h.write(SID6581::VCREG3, 0x20);
    EXPECT_EQ(h.sid.voice(2).oscillator().accumulator, 0x020000u);
    EXPECT_LT(h.sid.read(Base + SID6581::RANDOM), 0x80);
}

TEST(SID6581Voice, WaveformsOfAKnownAccumulator)
{
    struct Case {
        const char* name;
        uint8_t control;
        uint16_t pulseWidth;
        uint16_t expected;  // after 0x80 steps of frequency 0x9000: accumulator 0x480000
    } cases[] = {
        // The pulse compares the accumulator from before the last step, 0x477000.
        {"sawtooth", 0x20, 0, 0x480},
        {"triangle, rising half", 0x10, 0, 0x900},
        {"pulse below width", 0x40, 0x500, 0x000},
        {"pulse at width", 0x40, 0x477, 0xFFF},
        {"pulse at the width of the accumulator after the step", 0x40, 0x478, 0x000},
        {"sawtooth+triangle: AND, zero bits pull their neighbours", 0x30, 0, 0},
        {"pulse+sawtooth with the pulse low", 0x60, 0x500, 0},
        {"no waveform", 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SidHarness h;
        h.clearAccumulators();
        h.write(SID6581::FRELO1, 0x00);
        h.write(SID6581::FREHI1, 0x90);
        h.write(SID6581::PWLO1, c.pulseWidth & 0xFF);
        h.write(SID6581::PWHI1, c.pulseWidth >> 8);
        h.write(SID6581::VCREG1, c.control);
        h.run(0x80);
        EXPECT_EQ(h.sid.voice(0).oscillator().accumulator, 0x480000u) << c.name;
        EXPECT_EQ(h.sid.voice(0).waveform(), c.expected) << c.name;
    }
}

// Combined waveforms: the AND of the selected ones, where a zero bit pulls its
// neighbours down (sawtooth 000111111000 with triangle 001111110000 gives 000011100000).
TEST(SID6581Voice, CombinedWaveformsPullZeroBitsNeighboursDown)
{
    EXPECT_EQ(OSC::combineWaves(OSC::WaveSawtooth | OSC::WaveTriangle, 0x1F8, 0x3F0, 0xFFF), 0x0E0);
    EXPECT_EQ(OSC::combineWaves(OSC::WavePulse | OSC::WaveSawtooth, 0xFFF, 0, 0xFFF), 0xFFF);
    EXPECT_EQ(OSC::combineWaves(OSC::WavePulse | OSC::WaveSawtooth, 0xFFF, 0, 0), 0);
    EXPECT_EQ(OSC::combineWaves(OSC::WaveSawtooth | OSC::WaveTriangle, 0xFFF, 0xFFF, 0xFFF), 0x7FF)
        << "sawtooth with triangle has no top bit";
}

TEST(SID6581Voice, HardSyncRestartsTheNextVoice)
{
    SidHarness h;
    h.clearAccumulators();
    h.write(SID6581::FREHI1, 0x80);  // voice 1: bit 23 rises every 512 steps
    h.write(SID6581::FRELO1, 0x00);
    h.write(SID6581::FRELO2, 0x00);
    h.write(SID6581::FREHI2, 0x01);
    h.write(SID6581::VCREG2, 0x22);  // sawtooth, SYNC
    h.run(256);                      // voice 1 accumulator reaches 0x800000 at step 256
    EXPECT_EQ(h.sid.voice(1).oscillator().accumulator, 0u);
    EXPECT_EQ(h.sid.voice(1).waveform(), (0x100 * 256) >> 12) << "the synced step's output stays";
    h.run(1);
    EXPECT_EQ(h.sid.voice(1).oscillator().accumulator, 0x100u);
}

// The voices compute their outputs when read; this checks them against a model that
// computes them in every step, as the chip does it: voice 1 sees voice
// 3's accumulator from before voice 3's step, a synced voice keeps the outputs of its
// step, TEST holds the accumulator at 0 and stops the LFSR, the pulse compares the
// accumulator from before the step.
struct EagerVoice {
    uint32_t acc = 0x555555, noise = OSC::NoiseSeed;  // the power-on accumulator
    uint32_t before = 0x555555;  // the accumulator as the last step began
    uint16_t wave = 0, out = 0;
    bool msbRose = false;
    int32_t pipeline = 0;
    uint32_t fill = 0;
};

uint16_t eagerWaveform(const OSC::Registers& r, uint32_t acc, uint32_t before, uint32_t modAcc, uint32_t noise)
{
    // Ring modulation: bit 23 XOR the modulator's inverted bit 23, while sawtooth is off.
    const bool ring = r.ringMod && !(r.wave & 2);
    const uint16_t triangle =
        static_cast<uint16_t>(((((ring ? acc ^ ~modAcc : acc) & 0x800000) ? ~acc : acc) >> 11) & 0xFFF);
    const uint16_t sawtooth = static_cast<uint16_t>(acc >> 12);
    const uint16_t pulse = (r.test || (before >> 12) >= r.pulseWidth) ? 0xFFF : 0;
    switch (r.wave) {
    case 0: return 0;
    case 1: return triangle;
    case 2: return sawtooth;
    case 4: return pulse;
    case 8: return OSC::noiseOutput(noise);
    default: return OSC::combineWaves(r.wave, sawtooth, triangle, (r.wave & 4) ? pulse : 0xFFF);
    }
}

TEST(SID6581Voice, OutputsMatchAModelThatComputesThemEveryStep)
{
    SidHarness h;
    EagerVoice ref[3];
    std::mt19937 random(1234);
    const uint8_t controls[] = {0x10, 0x14, 0x12, 0x16, 0x20, 0x22, 0x40, 0x42, 0x80, 0x30, 0x18, 0x11, 0x15, 0x41};
    for (int32_t i = 0; i < 25; ++i)
        h.write(i, 0);
    h.write(SID6581::ATDCY1, 0x11);
    h.write(SID6581::SUREL2, 0xA4);
    h.write(SID6581::ATDCY3, 0x22);
    for (int32_t cycle = 0; cycle < 300000; ++cycle) {
        if (random() % 97 == 0) {
            const int32_t v = static_cast<int32_t>(random() % 3);
            const int32_t reg = static_cast<int32_t>(random() % 5);
            const uint8_t value = reg == 4 ? controls[random() % std::size(controls)] | (random() % 2)
                                           : static_cast<uint8_t>(random());
            const bool wasTest = h.sid.voice(v).registers().test;
            h.write(7 * v + reg, value);
            // TEST zeroes the accumulator and stops the LFSR; releasing it shifts once.
            if (reg == 4 && (value & OSC::Test) && !wasTest) {
                ref[v].acc = 0;
                ref[v].before = 0;
                ref[v].pipeline = 0;
                ref[v].fill = OSC::NoiseFillSteps;
            } else if (reg == 4 && !(value & OSC::Test) && wasTest) {
                ref[v].noise = ((ref[v].noise << 1) & 0x7FFFFF) | ((~ref[v].noise >> 17) & 1);
            }
        }
        h.run(1);
        for (int32_t v = 0; v < 3; ++v) {
            const OSC::Registers& r = h.sid.voice(v).registers();
            EagerVoice& e = ref[v];
            if (r.test) {
                if (e.fill && --e.fill == 0)
                    e.noise = 0x7FFFFF;
                e.msbRose = false;
            } else {
                const uint32_t next = e.acc + r.frequency;
                e.before = e.acc;
                e.msbRose = !(e.acc & 0x800000) && (next & 0x800000);
                if (!(e.acc & 0x80000) && (next & 0x80000))
                    e.pipeline = 2;
                else if (e.pipeline && --e.pipeline == 0)
                    e.noise = shiftLfsr(e.noise);
                e.acc = next & 0xFFFFFF;
            }
            e.wave = eagerWaveform(r, e.acc, e.before, ref[(v + 2) % 3].acc, e.noise);
            if (!r.test && (r.wave & 2) && r.wave != 2 && !(e.wave & 0x800)) {
                e.acc &= 0x7FFFFF;
                e.msbRose = false;
            }
            e.out = static_cast<uint16_t>((e.wave * h.sid.voice(v).envelopeLevel()) >> 8);
        }
        for (int32_t v = 0; v < 3; ++v)
            if (ref[v].msbRose && h.sid.voice((v + 1) % 3).registers().sync)
                ref[(v + 1) % 3].acc = 0;
        for (int32_t v = 0; v < 3; ++v) {
            ASSERT_EQ(h.sid.voice(v).oscillator().accumulator, ref[v].acc) << "cycle " << cycle << " voice " << v;
            ASSERT_EQ(h.sid.voice(v).oscillator().noise, ref[v].noise) << "cycle " << cycle << " voice " << v;
            ASSERT_EQ(h.sid.voice(v).waveform(), ref[v].wave)
                << "cycle " << cycle << " voice " << v << " control " << int{h.sid.voice(v).registers().control};
            ASSERT_EQ(h.sid.voice(v).voiceOutput(), ref[v].out) << "cycle " << cycle << " voice " << v;
        }
    }
}

// With no waveform selected, the 6581's D/A converter inputs float: OSC3 reads the
// output of the waveform given up (ring-modulated or synced as it was) until the
// charge is gone, whatever the accumulator does meanwhile.
TEST(SID6581Voice, WaveformZeroHoldsTheLastOutputUntilItsChargeIsGone)
{
    struct Case {
        const char* name;
        uint8_t control;   // voice 3 before waveform 0 (ring and sync bits stay)
        uint8_t voice2Hi;  // voice 2's FREHI: the modulator and the sync source
        uint8_t voice3Hi;
    } cases[] = {
        {"triangle", 0x10, 0x00, 0x0B},
        {"triangle, ring-modulated by a voice 2 past its top bit", 0x14, 0x90, 0x0B},
        {"sawtooth", 0x20, 0x00, 0x0B},
        {"sawtooth, synced by voice 2", 0x22, 0x31, 0x0B},
        {"pulse", 0x40, 0x00, 0x0B},
        {"pulse, synced and ring bit set", 0x46, 0x31, 0x0B},
        {"noise", 0x80, 0x00, 0x0B},
        {"pulse+sawtooth", 0x60, 0x00, 0x4E},
    };
    const uint64_t hold = OSC::FloatingHoldCycles;
    for (const Case& c : cases) {
        SidHarness h;
        h.clearAccumulators();
        h.write(SID6581::FREHI2, c.voice2Hi);
        h.write(SID6581::FRELO3, 0x00);
        h.write(SID6581::FREHI3, c.voice3Hi);
        h.write(SID6581::PWHI3, 0x01);
        h.write(SID6581::VCREG3, c.control);
        h.run(0x1A3);  // voice 3 past its midpoint, voice 2 (at $90xx) past its top bit
        const int32_t last = h.sid.read(Base + SID6581::RANDOM);
        ASSERT_NE(last, 0) << c.name;
        h.write(SID6581::VCREG3, c.control & 0x0F);
        EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), last) << c.name;
        h.run(hold / 2);
        h.write(SID6581::VCREG3, (c.control & 0x0F) | OSC::Gate);  // still no waveform: no new charge
        h.run(hold / 2 - 1);
        EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), last) << c.name << ": a cycle before the charge is gone";
        h.run(1);
        EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), 0) << c.name;
        h.write(SID6581::VCREG3, 0x20);
        EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), static_cast<int32_t>(h.sid.voice(2).oscillator().accumulator >> 16))
            << c.name << ": a waveform selected again reads its own output";
    }
}

// The board resets the SID as it powers up and on every reset: all registers 0 (the
// pulse width too, so a pulse wave reads high), the voices silent, the LFSR and the
// envelope as at power-on. The accumulators come up at $555555 and the reset line
// leaves them where they were; a power cycle brings back $555555.
TEST(SID6581Reset, PowerOnAndResetClearEveryRegister)
{
    uint32_t accumulators[3] = {0x555555, 0x555555, 0x555555};
    const auto expectCleared = [&](SID6581& sid, const char* when) {
        for (int32_t reg = SID6581::FRELO1; reg <= SID6581::SIGVOL; ++reg)
            EXPECT_EQ(sid.peek(Base + reg), 0) << when << " register " << reg;
        for (int32_t v = 0; v < 3; ++v) {
            const OSC& voice = sid.voice(v);
            EXPECT_EQ(voice.registers(), OSC::Registers{}) << when << " voice " << v;
            EXPECT_EQ(voice.registers().pulseWidth, 0) << when;
            EXPECT_EQ(voice.oscillator().accumulator, accumulators[v]) << when << " voice " << v;
            EXPECT_EQ(voice.oscillator().noise, OSC::NoiseSeed) << when << " voice " << v;
            EXPECT_EQ(voice.envelopeLevel(), 0) << when << " voice " << v;
            EXPECT_EQ(voice.envelope().phase, OSC::PhaseRelease) << when << " voice " << v;
        }
        EXPECT_EQ(sid.read(Base + SID6581::RANDOM), 0) << when;
        EXPECT_EQ(sid.read(Base + SID6581::ENV3), 0) << when;
    };
    SidHarness h;
    expectCleared(h.sid, "power-on");
    h.write(SID6581::VCREG3, 0x40);
    h.run(1);
    EXPECT_EQ(h.sid.read(Base + SID6581::RANDOM), 0xFF) << "pulse width 0: the pulse is high";

    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t reg = 0; reg <= SID6581::SIGVOL; ++reg)
            h.write(reg, 0x5F + reg);
        for (int32_t v = 0; v < 3; ++v)
            h.write(7 * v + SID6581::VCREG1, 0x97 - 0x10 * v);  // gate, ring, sync, test off and on
        for (int32_t v = 0; v < 3; ++v)
            h.write(7 * v + SID6581::VCREG1, 0xA7 - 0x10 * v);
        h.run(5000);
        ASSERT_NE(h.sid.read(Base + SID6581::ENV3), 0);
        if (round < 2) {
            for (int32_t v = 0; v < 3; ++v)
                accumulators[v] = h.sid.voice(v).oscillator().accumulator;
            h.sid.reset();
        } else {
            for (uint32_t& accumulator : accumulators)
                accumulator = 0x555555;
            h.sid.powerOn();
        }
        expectCleared(h.sid, round == 0 ? "reset" : round == 1 ? "second reset" : "power cycle");
        h.run(5000);
        EXPECT_EQ(h.sid.read(Base + SID6581::ENV3), 0) << "the gate is off";
        EXPECT_EQ(h.sid.voice(0).voiceOutput(), 0);
        EXPECT_EQ(h.sid.read(Base + SID6581::SIGVOL), 0);
    }
}

// --- Envelope ---------------------------------------------------------------------------

TEST(SID6581Envelope, RateCounterWrapsWhenThePeriodDropsBelowIt)
{
    SidHarness h;
    h.write(SID6581::ATDCY1, 0xF0);  // attack 15: 31251 steps
    h.write(SID6581::VCREG1, 0x01);
    h.run(1000);
    ASSERT_EQ(h.sid.voice(0).envelope().rateCounter, 1000);
    h.write(SID6581::ATDCY1, 0x00);  // attack 0: 9 steps, below the counter
    EXPECT_EQ(h.sid.voice(0).envelope().ratePeriod, 9);
    // Round the 32767 states to the match, then three steps from the match to the level.
    const uint64_t wait = (0x7FFF - 1000) + 9 + 3;
    h.run(wait - 1);
    EXPECT_EQ(h.sid.voice(0).envelopeLevel(), 0) << "the counter first runs up to $7FFF and wraps";
    h.run(1);
    EXPECT_EQ(h.sid.voice(0).envelopeLevel(), 1);
    h.run(9);
    EXPECT_EQ(h.sid.voice(0).envelopeLevel(), 2);
}

// Voice 3 from power-on (release rate 0, the rate counter at 0): the gate reaches the
// envelope at the next step, the attack starts two steps later after one step at the
// decay rate, a level moves three steps after its rate counter's match, and ENV3
// reads the level from before the last step.
TEST(SID6581Envelope, GateEdgesReachTheLevelThroughTheChipsPipelines)
{
    struct Case {
        const char* name;
        uint8_t attackDecay;
        uint8_t sustainRelease;
        uint64_t stepsBefore;  // steps before the gate write
        bool pulse;            // gate on and off again before a step
        uint64_t steps;        // after the gate write
        int32_t env3;
    };
    const Case cases[] = {
        {"attack 0: no level yet three steps after the first match", 0x00, 0x00, 0, false, 12, 0},
        {"attack 0: ENV3 shows the first level a step after it moved", 0x00, 0x00, 0, false, 13, 1},
        {"attack 0: the next level a period later", 0x00, 0x00, 0, false, 22, 2},
        {"a gate pulse between two steps never reaches the envelope", 0x00, 0x00, 0, true, 2000, 0},
        {"attack 15 steps at once on a match at the decay rate", 0xF0, 0x01, 8, false, 5, 1},
        {"attack 15 without that match waits for its own rate", 0xF0, 0x01, 7, false, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SidHarness h;
        h.write(SID6581::SUREL3, c.sustainRelease);
        h.write(SID6581::ATDCY3, c.attackDecay);
        h.run(c.stepsBefore);
        h.write(SID6581::VCREG3, 0x01);
        if (c.pulse)
            h.write(SID6581::VCREG3, 0x00);
        h.run(c.steps);
        EXPECT_EQ(h.sid.read(Base + SID6581::ENV3), c.env3);
    }
}

// Decay with rate 0 (9 steps per tick): the steps between two levels are 9 times the
// exponential period of the real chip: 1 above 93, 2 down to 55, 4 down to 27, 8 down
// to 15, 16 down to 7, 30 below. Above period 1 the exponential counter restarts a
// step later, so the first step at period 2 takes one more.
TEST(SID6581Envelope, ExponentialDecayPeriodsSwitchAtTheChipsLevels)
{
    SidHarness h;
    h.write(SID6581::ATDCY1, 0x00);
    h.write(SID6581::SUREL1, 0x00);  // sustain 0
    h.write(SID6581::VCREG1, 0x01);
    std::vector<uint64_t> reached(256, 0);
    uint8_t last = 0;
    h.run(2);  // the attack starts two steps after the gate
    for (int32_t i = 0; i < 400000 && h.sid.voice(0).envelope().counting; ++i) {
        h.run(1);
        const uint8_t level = h.sid.voice(0).envelopeLevel();
        if (level != last && h.sid.voice(0).envelope().phase != OSC::PhaseAttack)
            reached[level] = h.cycle;
        last = level;
    }
    ASSERT_FALSE(h.sid.voice(0).envelope().counting);
    auto period = [](int32_t from) { return from > 93 ? 1 : from > 54 ? 2 : from > 26 ? 4 : from > 14 ? 8 : from > 6 ? 16 : 30; };
    for (int32_t from = 254; from >= 1; --from)
        ASSERT_EQ(reached[from - 1] - reached[from], uint64_t(9 * period(from) + (from == 93 ? 1 : 0)))
            << "level " << from << " -> " << from - 1;
}

// The exponential period follows the level on the way up too: a release that cuts an
// attack short steps at the period of the last level the attack passed (env_test_exr).
TEST(SID6581Envelope, ReleaseAfterACutAttackKeepsThePeriodTheAttackReached)
{
    struct Case {
        int32_t stopAt;       // level at which the gate goes off
        uint64_t levelSteps;  // cycles per release step then (9 per rate tick)
    };
    const Case cases[] = {{5, 9 * 1}, {20, 9 * 16}, {50, 9 * 8}, {80, 9 * 4}, {100, 9 * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gate off at level " << c.stopAt);
        SidHarness h;
        h.write(SID6581::ATDCY1, 0x00);
        h.write(SID6581::SUREL1, 0x00);  // release rate 0: 9 cycles a tick
        h.write(SID6581::VCREG1, 0x01);
        while (h.sid.voice(0).envelopeLevel() < c.stopAt)
            h.run(1);
        h.write(SID6581::VCREG1, 0x00);
        std::vector<uint64_t> changes;
        uint8_t last = h.sid.voice(0).envelopeLevel();
        while (changes.size() < 3) {
            h.run(1);
            if (h.sid.voice(0).envelopeLevel() != last)
                changes.push_back(h.cycle);
            last = h.sid.voice(0).envelopeLevel();
        }
        EXPECT_EQ(changes[2] - changes[1], c.levelSteps);
    }
}

// Voice 3 at level 0, rates 7 (313 cycles a tick), then ENV3 a tick after the gate
// goes off. A gate pulse of 6 cycles on a fresh chip (release at rate 0, so the rate
// counter is below the new period) lets the release step on from 0 to 255
// (testFlip00toFF); a level that a decay brought down to 0 is held there when the
// gate goes off.
TEST(SID6581Envelope, AGatePulseAtLevelZeroLetsTheReleaseWrapUnlessItWasHeld)
{
    struct Case {
        const char* name;
        bool decayToZeroFirst;
        int32_t env3;
    };
    const Case cases[] = {{"gate pulse on a fresh chip", false, 255}, {"gate off after a decay to 0", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SidHarness h;
        if (c.decayToZeroFirst) {
            h.write(SID6581::ATDCY3, 0x00);
            h.write(SID6581::SUREL3, 0x00);
            h.write(SID6581::VCREG3, 0x01);
            h.run(400000);
            ASSERT_EQ(h.sid.read(Base + SID6581::ENV3), 0);
            ASSERT_FALSE(h.sid.voice(2).envelope().counting);
        }
        h.write(SID6581::ATDCY3, 0x77);
        h.write(SID6581::SUREL3, 0x77);
        if (!c.decayToZeroFirst) {
            h.write(SID6581::VCREG3, 0x01);
            h.run(6);
        }
        h.write(SID6581::VCREG3, 0x00);
        h.run(320);
        EXPECT_EQ(h.sid.read(Base + SID6581::ENV3), c.env3);
    }
}

TEST(SID6581Envelope, GateOnAtFullLevelWrapsAndReleaseStopsAtZero)
{
    SidHarness h;
    h.write(SID6581::ATDCY1, 0x00);
    h.write(SID6581::SUREL1, 0xF0);  // sustain 15 = 255
    h.write(SID6581::VCREG1, 0x01);
    h.run(9 * 255 + 6);
    ASSERT_EQ(h.sid.voice(0).envelopeLevel(), 255);
    h.write(SID6581::VCREG1, 0x00);
    h.run(1);  // the envelope takes the gate at a step: an edge needs one between
    h.write(SID6581::VCREG1, 0x01);  // attack again at 255
    h.run(12);
    EXPECT_EQ(h.sid.voice(0).envelopeLevel(), 0) << "the attack counter wraps";
    h.write(SID6581::VCREG1, 0x00);
    h.run(100000);
    EXPECT_EQ(h.sid.voice(0).envelopeLevel(), 0);
    EXPECT_FALSE(h.sid.voice(0).envelope().counting);
    EXPECT_EQ(h.sid.read(Base + SID6581::ENV3), 0);
}

// --- Speed: the voices step once per cycle, only the resampling follows the speed ----------

TEST(SID6581Sound, SamplesPerEmulatedSecondFollowTheSpeedWhileVoicesStepEveryCycle)
{
    struct Case {
        double speed;
        double samples;  // per 985248 PAL cycles
    } cases[] = {{1.0, 22050}, {2.0, 11025}, {0.5, 44100}, {20.0, 1102.5}};
    for (const Case& c : cases) {
        SidHarness h;
        Capture sink;
        h.sid.setAudioSampleCallback(&sink);
        h.sid.setSpeedFactor(c.speed);
        h.write(SID6581::FRELO3, 0x01);
        h.write(SID6581::FREHI3, 0x00);
        h.run(985248);
        EXPECT_NEAR(static_cast<double>(sink.left.size()), c.samples, 1.0) << "speed " << c.speed;
        EXPECT_EQ(h.sid.voice(2).oscillator().accumulator, 0x555555u + 985248u) << "speed " << c.speed;
        h.sid.setAudioSampleCallback(nullptr);
    }
}

TEST(SID6581Sound, FirstSampleOnThe46thCycleAndNtscSpacing)
{
    SoundHarness h;
    h.run(45);
    EXPECT_TRUE(h.sink.left.empty());
    h.run(1);
    EXPECT_EQ(h.sink.left.size(), 1u);
    h.sid.setNTSC(true);
    EXPECT_NEAR(h.sid.getCyclesPerSample(), 1022727.0 / 22050.0, 1e-6);
    h.sid.setAudioSampleCallback(nullptr);
}

// A sample falls in each cycle that finds the counter of cycles towards it at the
// spacing or past it, the spacing as it is in that cycle: the schedule worked out
// ahead follows speed and standard changes at once.
TEST(SID6581Sound, SamplesFallWhereTheCycleCounterReachesTheSpacing)
{
    SoundHarness h;
    const double speeds[] = {1.0, 0.5, 2.0, 7.3, 0.01, 20.0, 44.6};
    std::mt19937 random(6581);
    uint64_t counter = 0;  // 32.32, as the rule keeps it
    size_t samples = 0;
    for (int32_t round = 0; round < 300; ++round) {
        if (random() % 3 == 0)
            h.sid.setSpeedFactor(speeds[random() % std::size(speeds)]);
        if (random() % 7 == 0)
            h.sid.setNTSC(random() % 2 == 0);
        const uint64_t perSample = static_cast<uint64_t>(h.sid.getCyclesPerSample() * SID6581::FixedOne);
        for (uint32_t i = random() % 120; i > 0; --i) {
            if (counter >= perSample) {
                counter -= perSample;
                ++samples;
            }
            counter += SID6581::FixedOne;
            h.run(1);
            ASSERT_EQ(h.sink.left.size(), samples) << "cycle " << h.cycle;
        }
    }
    EXPECT_GT(samples, 300u);
}

TEST(SID6581Sound, SilentVoicesMixToTheVolumeLevelAndTheRightChannelLags)
{
    SoundHarness h;
    h.write(SID6581::SIGVOL, 0x0F);
    for (int32_t i = 0; i < 20; ++i)
        h.sid.mixSample();
    // Three voices at output 0 give -1 each: (15 x 0.004 - 3) x 7600.
    EXPECT_EQ(h.sink.left[0], -22344);
    for (int32_t i = 0; i < 11; ++i)
        EXPECT_EQ(h.sink.right[i], 0) << "sample " << i;
    EXPECT_EQ(h.sink.right[11], -22344);

    h.sid.setVoiceEnabled(0, false);  // a muted voice adds 0, not -1
    h.sid.mixSample();
    EXPECT_EQ(h.sink.left.back(), static_cast<int16_t>((15 * 0.004 - 2) * 7600));
    h.write(SID6581::SIGVOL, 0x00);
    h.sid.mixSample();
    EXPECT_EQ(h.sink.left.back(), 0) << "volume 0 silences everything";
    h.sid.setAudioSampleCallback(nullptr);
}

TEST(SID6581Sound, ClampKeepsTheHistoryUnclamped)
{
    SoundHarness h;
    h.write(SID6581::SIGVOL, 0x0F);
    h.sid.setMasterGain(20000.0);
    h.sid.mixSample();
    EXPECT_EQ(h.sink.left.back(), -32760);
    EXPECT_TRUE(h.sid.takeClipLow());
    EXPECT_FALSE(h.sid.takeClipLow());
    EXPECT_EQ(h.sid.getHistory(0), static_cast<int32_t>((15 * 0.004 - 3) * 20000.0));
    h.sid.setAudioSampleCallback(nullptr);
}

// The dominant frequency of a programmed tone, measured on the output with
// interpolated rising zero crossings around the signal's mean.
double measureFrequency(const WavWriter& wav, size_t skip)
{
    double mean = 0;
    const size_t n = wav.frameCount();
    for (size_t i = skip; i < n; ++i)
        mean += wav.left(i);
    mean /= static_cast<double>(n - skip);
    double first = -1, last = -1;
    int32_t crossings = 0;
    for (size_t i = skip + 1; i < n; ++i) {
        const double a = wav.left(i - 1) - mean, b = wav.left(i) - mean;
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    if (crossings == 0)
        return 0;
    return crossings / (last - first) * wav.sampleRate();
}

TEST(SID6581Sound, ProgrammedToneHasItsFrequencyInTheWavOutput)
{
    struct Case {
        const char* name;
        uint16_t frequency;
        uint8_t control;
    } cases[] = {
        {"triangle A4", 7494, 0x11},
        {"pulse A3", 3747, 0x41},
        {"sawtooth C5", 8912, 0x21},
    };
    for (const Case& c : cases) {
        SidHarness h;
        WavWriter wav(22050, 12000);
        h.sid.setAudioSampleCallback(&wav);
        h.write(SID6581::SIGVOL, 0x0F);
        h.write(SID6581::ATDCY1, 0x00);
        h.write(SID6581::SUREL1, 0xF0);
        h.write(SID6581::PWLO1, 0x00);
        h.write(SID6581::PWHI1, 0x08);
        h.write(SID6581::FRELO1, c.frequency & 0xFF);
        h.write(SID6581::FREHI1, c.frequency >> 8);
        h.write(SID6581::VCREG1, c.control);
        h.run(985249 / 2);
        h.sid.setAudioSampleCallback(nullptr);
        const double expected = c.frequency * 985249.0 / 16777216.0;
        const double measured = measureFrequency(wav, 1000);
        EXPECT_NEAR(measured, expected, expected * 0.01) << c.name;
        const std::filesystem::path file = zarn::test::scratchDir() / "tone.wav";
        ASSERT_TRUE(wav.save(file));
        EXPECT_EQ(std::filesystem::file_size(file), 44 + 4 * wav.frameCount());
    }
}

// --- Saved state --------------------------------------------------------------------------

void programVoices(SidHarness& h)
{
    const uint8_t regs[] = {0x34, 0x12, 0x56, 0x0B, 0x41, 0x3A, 0x96, 0x78, 0x20, 0x00, 0x07, 0x15, 0x00, 0xF4,
                            0x11, 0x22, 0x33, 0x04, 0x81, 0x55, 0x55, 0x05, 0xC3, 0x76, 0x9F};
    for (int32_t i = 0; i < 25; ++i)
        h.write(i, regs[i]);
    h.run(5000);
    h.sid.paddles().potX = 17;
    h.sid.paddles().potY = 99;
}

void expectSameRegisters(const SID6581& a, const SID6581& b)
{
    for (int32_t v = 0; v < 3; ++v) {
        EXPECT_EQ(a.voice(v).registers(), b.voice(v).registers()) << "voice " << v + 1;
        EXPECT_EQ(a.voice(v).envelope(), b.voice(v).envelope()) << "voice " << v + 1;
    }
    EXPECT_EQ(a.filterState().route, b.filterState().route);
    EXPECT_EQ(a.filterState().cutoff, b.filterState().cutoff);
    EXPECT_EQ(a.filterState().resonance, b.filterState().resonance);
    EXPECT_EQ(a.filterState().type, b.filterState().type);
    EXPECT_EQ(a.filterState().volume, b.filterState().volume);
    EXPECT_EQ(a.filterState().voice3Off, b.filterState().voice3Off);
    EXPECT_EQ(a.filterStage(1).coefficient, b.filterStage(1).coefficient);
    EXPECT_EQ(a.filterStage(1).feedback, b.filterStage(1).feedback);
}

TEST(SID6581State, ConfigurationRoundTripThenBothRunAlike)
{
    SidHarness a;
    programVoices(a);
    ConfigurationMap map;
    a.sid.saveConfiguration(map);
    ASSERT_NE(map.FindMap("OSC2"), nullptr);

    SidHarness b;
    b.sid.loadConfiguration(map);
    expectSameRegisters(a.sid, b.sid);
    EXPECT_EQ(b.sid.getCurrentCycle(), a.sid.getCurrentCycle());
    EXPECT_EQ(b.sid.paddles().potX.load(), 17);
    EXPECT_EQ(b.sid.voice(0).oscillator().accumulator, 0x555555u) << "accumulators are not saved: b's own";
    a.run(30000);
    b.run(30000);
    expectSameRegisters(a.sid, b.sid);

    ConfigurationMap again;
    b.sid.saveConfiguration(again);
    int32_t value = 0;
    ASSERT_TRUE(again.FindMap("OSC0")->GetInt("EnvelopeCycle", value));
    EXPECT_EQ(value, b.sid.voice(0).envelope().rateCounter);
}

TEST(SID6581State, LoadedWaveformSoundsWithoutAControlWrite)
{
    SidHarness h;
    ConfigurationMap map;
    h.sid.saveConfiguration(map);
    map.FindMap("OSC0")->SetInt("WaveForm", 4);
    map.FindMap("OSC0")->SetInt("PulseWidth", 0);
    map.SetInt("FilterCutoff", 2000);
    const double before = h.sid.filterStage(1).coefficient;
    h.sid.loadConfiguration(map);
    h.run(1);
    EXPECT_EQ(h.sid.voice(0).waveform(), 0xFFF);
    EXPECT_NE(h.sid.filterStage(1).coefficient, before) << "coefficients follow the loaded cutoff";
}

TEST(SID6581State, RecordingChunksRoundTripAndLayout)
{
    SidHarness a;
    programVoices(a);
    a.sid.paddles().mouseX = 5;
    PlaybackRecorder recorder(nullptr);
    a.sid.saveState(recorder);
    // "6581": 9 + 89 bytes; each voice: 9 + 66 bytes.
    EXPECT_EQ(recorder.WriteOffset(), 98u + 3 * 75u);

    SidHarness b;
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b.sid.restoreState(recorder));
    expectSameRegisters(a.sid, b.sid);
    EXPECT_EQ(b.sid.paddles().mouseX.load(), 5);
    EXPECT_EQ(recorder.ReadOffset(), recorder.WriteOffset());
    a.run(20000);
    b.run(20000);
    expectSameRegisters(a.sid, b.sid);
}

TEST(SID6581State, RestoreStopsAtAMissingVoiceChunk)
{
    SidHarness a;
    programVoices(a);
    PlaybackRecorder recorder(nullptr);
    a.sid.saveState(recorder);
    // Keep "6581" and "OSC1" only, then another chip's chunk.
    recorder.SetReadOffset(0);
    std::vector<uint8_t> bytes(98 + 75);
    for (uint8_t& b : bytes)
        b = recorder.ReadByte();
    PlaybackRecorder stream(nullptr);
    for (uint8_t b : bytes)
        stream.WriteByte(b);
    stream.BeginChunk(MakeChunkTag("6526"));
    stream.WriteEnd();
    stream.EndChunk();
    stream.SetReadOffset(0);

    SidHarness b;
    EXPECT_FALSE(b.sid.restoreState(stream));
    EXPECT_EQ(b.sid.voice(0).registers(), a.sid.voice(0).registers());
    EXPECT_NE(b.sid.voice(1).registers(), a.sid.voice(1).registers());

    PlaybackRecorder wrong(nullptr);
    wrong.BeginChunk(MakeChunkTag("6569"));
    wrong.EndChunk();
    wrong.SetReadOffset(0);
    EXPECT_FALSE(b.sid.restoreState(wrong));
}

// --- Steps taken together -----------------------------------------------------------------

// Everything a look at the SID can find of its voices, as text.
std::string voicesSeen(const SID6581& sid)
{
    std::string out;
    for (int32_t v = 0; v < 3; ++v) {
        const OSC& voice = sid.voice(v);
        const OSC::Oscillator& o = voice.oscillator();
        const OSC::Envelope& e = voice.envelope();
        char line[240];
        std::snprintf(line, sizeof line,
                      "%06X %06X %06X %d %d %u %d %03X %03X | %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d | %03X %03X\n",
                      o.accumulator, o.noise, o.accBeforeStep, o.msbRose, o.shiftPipeline, o.fillCountdown, o.held,
                      o.heldWaveform, o.heldOutput, e.level, e.env3, e.rateCounter, e.ratePeriod, e.expCounter,
                      e.expPeriod, e.phase, e.counting, e.gate, e.rateReset, e.nextPhase, e.phaseDelay, e.levelDelay,
                      e.expDelay, e.busy, voice.waveform(), voice.voiceOutput());
        out += line;
    }
    return out;
}

std::string savedChunks(SID6581& sid)
{
    PlaybackRecorder recorder(nullptr);
    sid.saveState(recorder);
    recorder.SetReadOffset(0);
    std::string bytes;
    while (recorder.ReadOffset() < recorder.WriteOffset())
        bytes += static_cast<char>(recorder.ReadByte());
    return bytes;
}

// Two SIDs get the same writes. One is looked at every cycle, so its voices step one
// by one; the other is left alone for stretches of 1 to 70 000 cycles and takes the
// steps it owes when something looks. Whichever way looks first after a stretch must
// find what the SID looked at every cycle shows, and the samples must be the same.
// A speed change starts the sample schedule anew between two looks.
// Random writes cover the envelope's phases, noise, TEST (held past the LFSR's fill),
// sync and ring modulation (the voices step together) and combined waveforms.
TEST(SID6581Steps, EveryWayOfLookingSeesTheStepsLeftAlone)
{
    enum Look { Reads, Voices, Chunk, Configuration, Write, Restore, Load, Speed, Looks };
    const char* const lookNames[Looks] = {"OSC3 and ENV3 reads", "voice()",        "saved chunk",
                                          "configuration keys",  "register write", "restored chunk",
                                          "loaded configuration", "speed change"};
    const uint8_t controls[] = {0x11, 0x21, 0x41, 0x81, 0x10, 0x40, 0x80, 0x15, 0x13, 0x23, 0x43, 0x17,
                                0x31, 0x51, 0x61, 0x71, 0x91, 0xC1, 0xE1, 0x09, 0x89, 0x19, 0x35, 0x95, 0xB5, 0x00};
    const int32_t stretches[] = {1, 2, 3, 9, 44, 45, 46, 300, 4095, 20000, 70000};
    // Real time (a sample every 45 cycles) and a warp whose samples are 134 000 cycles apart.
    for (double speed : {1.0, 3000.0}) {
        SoundHarness alone, watched;
        for (SoundHarness* h : {&alone, &watched}) {
            h->sid.setSpeedFactor(speed);
            h->write(SID6581::SIGVOL, 0x3F);
            h->write(SID6581::RESON, 0xF2);
        }
        std::mt19937 random(77);
        for (int32_t round = 0; round < 400; ++round) {
            const int32_t stretch = stretches[random() % std::size(stretches)];
            for (int32_t i = 0; i < stretch; ++i) {
                alone.run(1);
                watched.run(1);
                (void)watched.sid.voice(0);
            }
            const Look look = static_cast<Look>(round % Looks);
            SCOPED_TRACE(std::string(lookNames[look]) + " at speed " + std::to_string(speed) + " after cycle " +
                         std::to_string(alone.cycle));
            switch (look) {
            case Reads:
                for (int32_t reg : {SID6581::RANDOM, SID6581::ENV3})
                    ASSERT_EQ(alone.sid.read(Base + reg), watched.sid.read(Base + reg)) << reg;
                break;
            case Voices: ASSERT_EQ(voicesSeen(alone.sid), voicesSeen(watched.sid)); break;
            case Chunk: ASSERT_EQ(savedChunks(alone.sid), savedChunks(watched.sid)); break;
            case Configuration: {
                ConfigurationMap a, w;
                alone.sid.saveConfiguration(a);
                watched.sid.saveConfiguration(w);
                std::string aText, wText;
                a.Write(aText, 0);
                w.Write(wText, 0);
                ASSERT_EQ(aText, wText);
                break;
            }
            case Write: break;  // the writes below are the first look
            case Restore: {
                PlaybackRecorder recorder(nullptr);
                watched.sid.saveState(recorder);
                for (SoundHarness* h : {&alone, &watched}) {
                    recorder.SetReadOffset(0);
                    ASSERT_TRUE(h->sid.restoreState(recorder));
                }
                break;
            }
            case Load: {
                ConfigurationMap map;
                watched.sid.saveConfiguration(map);
                alone.sid.loadConfiguration(map);
                watched.sid.loadConfiguration(map);
                break;
            }
            case Speed:  // the sample schedule starts again; the writes below are the first look
                for (SoundHarness* h : {&alone, &watched})
                    h->sid.setSpeedFactor(h->sid.getSpeedFactor() == speed ? speed * 1.5 : speed);
                break;
            case Looks: break;
            }
            ASSERT_EQ(alone.sink.left.size(), watched.sink.left.size());
            if (!alone.sink.left.empty()) {
                ASSERT_EQ(alone.sink.left.back(), watched.sink.left.back());
                ASSERT_EQ(alone.sink.right.back(), watched.sink.right.back());
            }
            for (int32_t n = static_cast<int32_t>(random() % 4); n > 0; --n) {
                const int32_t voice = static_cast<int32_t>(random() % 3);
                const int32_t reg = static_cast<int32_t>(random() % 7);
                const uint8_t value =
                    reg == 4 ? controls[random() % std::size(controls)] : static_cast<uint8_t>(random());
                alone.write(7 * voice + reg, value);
                watched.write(7 * voice + reg, value);
            }
        }
        EXPECT_EQ(voicesSeen(alone.sid), voicesSeen(watched.sid));
        EXPECT_EQ(alone.sink.left, watched.sink.left);
        EXPECT_EQ(alone.sink.right, watched.sink.right);
        EXPECT_GT(alone.sink.left.size(), speed == 1.0 ? 10000u : 10u);
    }
}

// A sample of voices frozen at level 0 leaves their steps owed. Each case starts
// from such voices and makes one of them sound, or depend on when its steps are
// taken, without a look in between. The SID left alone must read as one looked at
// every cycle, and sound as one whose voice 3 (off in the mix) plays, so that every
// sample takes the steps.
TEST(SID6581Steps, SilentVoicesLeftOwedSoundAsSteppedOnes)
{
    struct Case {
        const char* name;
        void (*setUp)(SidHarness&);
    };
    const Case cases[] = {
        // The gate reaches the frozen envelope a few steps after the write.
        {"gate on at level 0",
         [](SidHarness& h) {
             h.write(SID6581::SUREL1, 0xF0);
             h.write(SID6581::VCREG1, 0x41);  // pulse, width 0: the output is the level
         }},
        // A loaded TEST bit holds the output from before the load, at full level.
        {"output held by a loaded TEST bit",
         [](SidHarness& h) {
             h.write(SID6581::SUREL1, 0xF0);
             h.write(SID6581::VCREG1, 0x41);
             h.run(4000);
             SidHarness testHeld;
             testHeld.write(SID6581::SIGVOL, 0x8F);
             testHeld.write(SID6581::VCREG1, 0x48);
             ConfigurationMap map;
             testHeld.sid.saveConfiguration(map);
             map.Remove("OSC2");  // voice 3 stays as it is
             h.sid.loadConfiguration(map);
         }},
        // Voice 1 syncs voice 2, which holds TEST with its floating pulse output: the
        // output that the first sync freezes depends on the cycle it is taken in.
        {"sync of a floating output",
         [](SidHarness& h) {
             h.write(SID6581::FREHI1, 0xFF);
             h.write(SID6581::VCREG2, 0x40);
             h.write(SID6581::VCREG2, 0x0A);  // waveform 0, TEST, sync
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundHarness alone, watched, sounding;
        sounding.write(SID6581::SUREL3, 0xF0);
        sounding.write(SID6581::VCREG3, 0x41);
        for (SoundHarness* h : {&alone, &watched, &sounding}) {
            h->write(SID6581::SIGVOL, 0x8F);
            for (int32_t i = 0; i < 500; ++i) {
                h->run(1);
                if (h != &alone)
                    (void)h->sid.voice(0);
            }
            c.setUp(*h);
        }
        ASSERT_NE(sounding.sid.voice(2).envelopeLevel(), 0);
        for (int32_t i = 0; i < 60000; ++i) {
            alone.run(1);
            watched.run(1);
            sounding.run(1);
            (void)watched.sid.voice(0);
            (void)sounding.sid.voice(0);
        }
        EXPECT_EQ(voicesSeen(alone.sid), voicesSeen(watched.sid));
        EXPECT_EQ(alone.sink.left, sounding.sink.left);
        EXPECT_GT(alone.sink.left.size(), 1000u);
    }
}

// Voice 1's noise is written back through a triangle that voice 3 ring-modulates: its
// steps need voice 3's accumulator of the same cycle, so the voices step together.
TEST(SID6581Steps, RingModulatedCombinedNoiseStepsWithItsModulator)
{
    SidHarness alone, watched;
    for (SidHarness* h : {&alone, &watched}) {
        h->sid.setSpeedFactor(1000.0);  // no sample in this run
        h->write(SID6581::FREHI3, 0xFF);
        h->write(SID6581::FREHI1, 0x40);
        h->write(SID6581::VCREG1, 0x95);  // noise + triangle, ring modulation
    }
    for (int32_t stretch : {300, 1000, 4000}) {
        for (int32_t i = 0; i < stretch; ++i) {
            alone.run(1);
            watched.run(1);
            (void)watched.sid.voice(0);
        }
        ASSERT_EQ(voicesSeen(alone.sid), voicesSeen(watched.sid)) << "after " << alone.cycle << " cycles";
    }
}

// A voice that takes n steps at once must end where n single steps end. The gate is
// held long enough for releases to reach 0 and freeze, rates change while a match is
// pending, and a quick rate after a slow one leaves the counter past the period (it
// wraps through 0); stretches are mostly short, so the jumps stop on every state of a
// counter's turn.
TEST(SID6581Steps, AVoiceAdvancedInOneGoEndsWhereSingleStepsEnd)
{
    OSC jumped(1, nullptr), stepped(1, nullptr);
    std::mt19937 random(6502);
    uint64_t steps = 0;
    int32_t frozenJumps = 0;
    for (int32_t round = 0; round < 60000; ++round) {
        const uint32_t pick = random() % 400;
        const uint8_t value = static_cast<uint8_t>(random());
        const uint8_t rate = value & 0x10 ? value & 15 : value & 1;  // mostly the quickest rates
        for (OSC* voice : {&jumped, &stepped}) {
            switch (pick) {
            case 0: voice->setControl(static_cast<uint8_t>(0x10 | (value & 1))); break;  // triangle, gate
            case 1:
            case 2: voice->setAttack(rate); break;
            case 3: voice->setDecay(rate); break;
            case 4: voice->setSustain(static_cast<uint8_t>(value >> 4)); break;
            case 5:
            case 6:
            case 7:
            case 8: voice->setRelease(rate); break;
            default: break;
            }
        }
        const uint32_t n = random() % 128 == 0 ? 2 + random() % 20000 : 2 + random() % 16;
        frozenJumps += !jumped.envelope().counting;
        jumped.advance(n);
        for (uint32_t i = 0; i < n; ++i)
            stepped.step();
        steps += n;
        ASSERT_EQ(jumped.envelope(), stepped.envelope()) << "after " << steps << " steps, round " << round;
        ASSERT_EQ(jumped.oscillator(), stepped.oscillator()) << "after " << steps << " steps, round " << round;
    }
    EXPECT_GT(frozenJumps, 10000);
}

// The envelope's trace lines carry the cycle of the step that made them, although
// nothing looks at the voices in between.
TEST(SID6581Steps, EnvelopeTraceLinesCarryTheirCycle)
{
    struct CycleLines final : ITraceCallback {
        std::vector<std::pair<std::string, uint64_t>> lines;
        void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t cycle, int32_t,
                     const char* text) override
        {
            lines.emplace_back(text, cycle);
        }
        void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
        void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
    };
    SidHarness h;
    h.sid.setSpeedFactor(1000.0);  // no sample in this run
    for (int32_t i = 0; i < 10; ++i)
        h.trace.RegisterModule(i, "M", i == 9 ? TraceLevel::Verbose : TraceLevel::Error);
    h.write(SID6581::SUREL1, 0x00);
    h.write(SID6581::VCREG1, 0x01);  // attack 0: 9 steps a level
    CycleLines listener;
    h.trace.AddTraceCallback(&listener);
    for (int32_t i = 0; i < 3000; ++i) {
        h.trace.cycle = h.cycle + 1;
        h.run(1);
    }
    h.trace.RemoveTraceCallback(&listener);
    // The first match 9 steps after the write, each level three steps after its match,
    // 255 levels 9 steps apart, then the decay three steps after the level reached 255.
    const std::vector<std::pair<std::string, uint64_t>> expected = {{"OSC[1] Decay", 9 + 3 + 254 * 9 + 3}};
    EXPECT_EQ(listener.lines, expected);
}

}  // namespace
