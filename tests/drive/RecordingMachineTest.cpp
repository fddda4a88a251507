// The recorder across the whole machine: 30 emulated seconds of typing, joystick,
// paddle and disc changes recorded with the clock's keyframes, then sought to a
// keyframe, between two keyframes and before the first one; every frame and memory
// replayed equals the one seen live. A damaged recording fails cleanly.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MachineSnapshotTestRig.h"
#include "platform/Files.h"
#include "platform/Random.h"

using namespace zarn::test;

namespace {

// Shows joystick 2, joystick 1, the key held and the paddle on the screen.
// (Two texts: the typing queue takes 252 key events at a time.)
const char* const InputLine10 = "10 POKE53280,PEEK(56320)AND15:POKE1024+T,PEEK(56321)AND31:POKE1064+T,PEEK(197)AND63\n";
const char* const InputLine20 = "20 POKE1104+T,PEEK(54297)AND63:T=(T+1)AND31:GOTO10\n";

constexpr uint64_t Step = 50000;            // the script acts between runs of this many cycles
constexpr uint64_t CheckEvery = 1000000;    // live pictures kept at 500,000 + n x CheckEvery
constexpr uint64_t CheckOffset = 500000;

class RecordedMachine {
public:
    explicit RecordedMachine(const RomImages& roms) : m(roms, {8}) {}

    // Records `length` cycles of scripted input; keeps the live hash at every check.
    void record(uint64_t length)
    {
        m.run(PromptCycles);
        start = m.clock.GetCycle();
        m.recorder.StartRecording(start);
        D64Builder disc("RECORDED", "01");
        const auto g64 = disc.gcr();
        for (uint64_t at = 0; at < length; at += Step) {
            act(at, g64);
            m.run(Step);
            const uint64_t done = at + Step;
            if (done % CheckEvery == CheckOffset)
                live[done] = m.hash();
        }
        m.recorder.StopRecording();
        // Typing still queued is live input: it would type into the replay too.
        while (m.c64->getKeyboard().isTyping())
            m.run(Step);
    }

    // The script: a program typed and run, the joystick moved, keys typed while it
    // runs, the paddle turned, a disc put in.
    void act(uint64_t at, const std::vector<uint8_t>& g64)
    {
        Computer& c64 = *m.c64;
        // The program's lines and RUN, each once the keyboard has typed the one before.
        const char* const texts[] = {InputLine10, InputLine20, "RUN\n"};
        if (at >= 50000 && typed < 3 && !c64.getKeyboard().isTyping())
            c64.typeText(texts[typed++]);
        if (at == 1500000)
            m.drive8->insertDisc("recorded.d64", g64.data(), g64.size());
        if (at >= 10500000 && at % 350000 == 0) {
            const uint32_t bits = static_cast<uint32_t>((at / 350000) % 31) + 1;
            c64.releaseJoystick(2, 0x1F);
            c64.setJoystick(2, bits);
            c64.setJoystick(1, (bits * 3) & 0x1F);
        }
        if (at % 2100000 == 1050000)
            c64.releaseJoystick(1, 0x1F);
        if (at == 11000000 || at == 16000000) {
            c64.getSID()->paddles().potX = static_cast<int32_t>(at / 100000);
            c64.getSID()->paddles().changed = true;
        }
        if (at == 11500000 || at == 21000000) {
            ASSERT_EQ(typed, 3) << "the program is not typed yet";
            ASSERT_FALSE(c64.getKeyboard().isTyping());
            c64.typeText("ZARN");
        }
    }

    // Seeks (playing from the target) and compares every check from `from` on.
    void expectReplayFrom(uint64_t target, uint64_t from, uint64_t length, bool discAtKeyframe = true)
    {
        const float speed = m.clock.GetSpeed();
        m.recorder.StartPlayback(target);
        m.run(1);  // the seek takes place in this cycle
        ASSERT_EQ(m.recorder.State(), RecorderState::Replaying);
        if (target % PlaybackRecorder::KeyframeInterval != 0)
            EXPECT_EQ(m.clock.GetSpeed(), 99.0f) << "the run to the target goes at speed 99";
        else
            EXPECT_EQ(m.recorder.Mode(), PlaybackMode::Playing) << "a keyframe's own cycle is reached at once";
        if (discAtKeyframe) {
            EXPECT_EQ(m.drive8->getDiscName(), "recorded.d64") << "the disc in force at the keyframe is back";
        }
        for (const auto& [cycle, hash] : live) {
            if (cycle < from)
                continue;
            m.runTo(start + cycle);
            ASSERT_EQ(m.clock.GetCycle(), start + cycle);
            EXPECT_EQ(m.hash(), hash) << "seek to " << target << ": the replay differs at " << cycle;
            if (m.hash() != hash)
                return;
        }
        EXPECT_EQ(m.clock.GetSpeed(), speed) << "the speed is back once the target is reached";
        m.runTo(start + length + 10);
        EXPECT_EQ(m.recorder.State(), RecorderState::Idle) << "playing stops at the recording's end";
        EXPECT_EQ(m.recorder.Mode(), PlaybackMode::None);
    }

    MachineRig m;
    uint64_t start = 0;
    int32_t typed = 0;  // texts of the script typed so far
    std::map<uint64_t, uint64_t> live;
};

}  // namespace

TEST(RecordingMachine, ReplayedFramesEqualTheLiveOnes)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    // 30 emulated seconds recorded and replayed twice: the Release build alone runs this
    // test (label drive-emulation); RecordingMachine.ShortRecording runs under the sanitizers.
    RecordedMachine r(roms);
    const uint64_t length = 30 * 985248;  // 30 seconds of PAL time
    r.record(length);
    ASSERT_EQ(r.m.recorder.RowEntryCount(0), 3u) << "keyframes at 0, 10 and 20 million";
    EXPECT_GE(r.m.recorder.RowEntryCount(1), 29u) << "a picture every million cycles";
    EXPECT_GT(r.m.recorder.RowEntryCount(2), 10u) << "joystick 1";
    EXPECT_GT(r.m.recorder.RowEntryCount(3), 10u) << "joystick 2";
    EXPECT_GT(r.m.recorder.RowEntryCount(4), 20u) << "keys";
    EXPECT_EQ(r.m.recorder.RowEntryCount(5), 2u) << "paddles";
    EXPECT_GE(r.m.recorder.RowEntryCount(6), 2u) << "drive 8: the whole disc at the start and the insert";
    EXPECT_EQ(r.m.recorder.RowEntryCount(7), 0u);

    // The live machine moves on and loses the disc: the replay must not care.
    r.m.drive8->ejectDisc();
    r.m.run(700000);

    r.expectReplayFrom(10000000, 10000000, length);  // exactly a keyframe
    r.expectReplayFrom(14300000, 10000000, length);  // between two keyframes

    // Saved and loaded again, the recording replays the same.
    const std::filesystem::path file = r.m.folder / "recording.zr";
    ASSERT_EQ(r.m.recorder.SaveFile(file), 0);
    ASSERT_EQ(r.m.recorder.LoadFile(file), 0);
    r.expectReplayFrom(21500000, 20000000, length);
}

TEST(RecordingMachine, ShortRecordingReplaysFromItsKeyframe)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    RecordedMachine r(roms);
    // Under the sanitizers: 3 million cycles, replayed from the first keyframe across
    // the disc's insert.
    const uint64_t length = SanitizerBuild ? 3000000 : 12000000;
    r.record(length);
    ASSERT_EQ(r.m.recorder.RowEntryCount(0), SanitizerBuild ? 1u : 2u);
    if (SanitizerBuild)
        r.expectReplayFrom(1700000, 0, length, false);
    else
        r.expectReplayFrom(10700000, 10000000, length);
}

TEST(RecordingMachine, ASeekBeforeTheFirstKeyframeWaitsAndRestoresNothing)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.run(500000);
    // Started as if the clock's cycle had moved on before the first keyframe.
    const uint64_t start = m.clock.GetCycle() - 5000;
    m.recorder.StartRecording(start);
    m.run(100000);
    m.recorder.StopRecording();
    RecorderIndexEntry first;
    ASSERT_TRUE(m.recorder.IndexEntry(0, 0, first));
    EXPECT_EQ(first.cycle, 5000u);

    m.recorder.ResetPlayback(1000);
    const uint64_t before = m.clock.GetCycle();
    m.run(20000);
    EXPECT_EQ(m.recorder.State(), RecorderState::Seeking);
    EXPECT_EQ(m.clock.GetCycle(), before + 20000) << "no keyframe was restored";
    // The next control operation ends the wait.
    m.recorder.ResetPlayback(5000);
    m.run(1);
    EXPECT_EQ(m.recorder.State(), RecorderState::Idle) << "a seek to the keyframe itself is done at once";
    EXPECT_EQ(m.clock.GetCycle(), start + 5000 + 1);
}

// Cycles in the stream are relative to the recording's start; a keyframe restored
// puts them back on the clock's count, or a pending interrupt would start early.
TEST(RecordingMachine, RestoredCyclesFollowTheClock)
{
    ZARN_REQUIRE_ROMS(roms);
    MachineRig m(roms, {});
    m.run(300000);
    m.recorder.StartRecording(m.clock.GetCycle() - 1000);
    MOS6502& cpu = *m.c64->getCPU();
    cpu.IRQCycle = cpu.CPUCycle + 2;  // an interrupt due two cycles on
    cpu.NMICycle = cpu.CPUCycle + 1;
    const uint64_t liveCycles[3] = {cpu.CPUCycle, cpu.IRQCycle, cpu.NMICycle};
    const uint64_t at = m.recorder.WriteOffset();
    m.c64->saveState();
    cpu.IRQCycle = cpu.NMICycle = cpu.CPUCycle = 0;
    m.recorder.SetReadOffset(at);
    ASSERT_TRUE(m.c64->restoreState());
    EXPECT_EQ(cpu.CPUCycle, liveCycles[0]);
    EXPECT_EQ(cpu.IRQCycle, liveCycles[1]);
    EXPECT_EQ(cpu.NMICycle, liveCycles[2]);
    EXPECT_EQ(m.c64->getCycle(), m.clock.GetCycle() - 1);
}

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 256u << 20, bytes));
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
}

// A short recording of the C64 with drive 8, saved as a .zr file.
std::vector<uint8_t> RecordShort(MachineRig& m, const std::filesystem::path& file)
{
    m.run(PromptCycles);
    m.recorder.StartRecording(m.clock.GetCycle());
    m.c64->typeText("HELLO");
    m.run(400000);
    m.c64->setJoystick(2, 0x11);
    m.run(200000);
    m.recorder.StopRecording();
    EXPECT_EQ(m.recorder.SaveFile(file), 0);
    return ReadBytes(file);
}

}  // namespace

// A chunk of a keyframe with another tag stops the restore with the reader's
// "restoreState(tag)" error line; what came before it stays restored.
TEST(RecordingMachine, AChunkWithTheWrongTagFailsTheRestore)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    const std::filesystem::path file = m.folder / "tags.zr";
    std::vector<uint8_t> bytes = RecordShort(m, file);
    TraceKeeper c64Lines, driveLines;
    m.c64->getTrace().AddTraceCallback(&c64Lines);
    m.drive8->getTrace().AddTraceCallback(&driveLines);

    // The first keyframe's chunk of each tag becomes "XXXX" (a chunk's tag is followed
    // by its version byte 1; the keyframe's section names begin with "1541" too).
    const auto spoil = [&](const std::string& tag) {
        std::vector<uint8_t> copy = bytes;
        const std::string header = tag + '\x01';
        const auto at = std::search(copy.begin(), copy.end(), header.begin(), header.end());
        EXPECT_NE(at, copy.end()) << tag;
        std::fill_n(at, 4, 'X');
        WriteBytes(file, copy);
        EXPECT_EQ(m.recorder.LoadFile(file), 0);
        m.recorder.StartPlayback(0);
        m.run(1);
        m.recorder.StopPlayback();
    };
    const struct {
        const char* tag;
        const char* line;
        TraceKeeper* lines;
    } cases[] = {
        {"6526", "CIA: restoreState(6526)", &c64Lines},
        {"6569", "VIC: restoreState(6569)", &c64Lines},
        {"6581", "SID: restoreState(6581)", &c64Lines},
        {"1541", "Global: restoreState(1541)", &driveLines},
    };
    for (const auto& c : cases) {
        c.lines->lines.clear();
        spoil(c.tag);
        EXPECT_TRUE(c.lines->has(c.line)) << c.tag << ": "
                                          << (c.lines->lines.empty() ? "no line" : c.lines->lines.front());
    }
    m.c64->getTrace().RemoveTraceCallback(&c64Lines);
    m.drive8->getTrace().RemoveTraceCallback(&driveLines);
}

// Recordings cut short or with bytes changed: loading fails with 42 and leaves the
// recorder as it was, or the recording loads and seeking in it keeps every read
// inside the stream (the machine may take what the damaged keyframe holds).
TEST(RecordingMachine, DamagedRecordingFilesFailCleanly)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    const std::filesystem::path file = m.folder / "good.zr";
    const std::vector<uint8_t> good = RecordShort(m, file);
    const std::filesystem::path damaged = m.folder / "damaged.zr";

    // Cut short anywhere: refused, and the loaded recording stays.
    const int32_t cuts = SanitizerBuild ? 10 : 40;
    for (int32_t i = 0; i < cuts; ++i) {
        const size_t length = good.size() * static_cast<size_t>(i) / static_cast<size_t>(cuts) + (i % 5);
        WriteBytes(damaged, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        const uint64_t length0 = m.recorder.RecordedLength(), count0 = m.recorder.RowEntryCount(0);
        const uint64_t written0 = m.recorder.WriteOffset();
        EXPECT_EQ(m.recorder.LoadFile(damaged), PlaybackRecorder::FileMalformed) << "cut at " << length;
        EXPECT_EQ(m.recorder.RecordedLength(), length0);
        EXPECT_EQ(m.recorder.RowEntryCount(0), count0);
        EXPECT_EQ(m.recorder.WriteOffset(), written0);
    }

    // Bytes changed at random, then a seek and some replay.
    zarn::platform::Random random(99);
    const int32_t rounds = SanitizerBuild ? 12 : 50;
    for (int32_t round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes = good;
        const int32_t changes = 1 + static_cast<int32_t>(random.next() % 8);
        for (int32_t c = 0; c < changes; ++c)
            bytes[random.next() % bytes.size()] = random.nextByte();
        WriteBytes(damaged, bytes);
        const int32_t result = m.recorder.LoadFile(damaged);
        ASSERT_TRUE(result == 0 || result == PlaybackRecorder::FileMalformed) << result;
        if (result != 0)
            continue;
        m.recorder.StartPlayback(random.next() % 600000);
        m.run(SanitizerBuild ? 2000 : 20000);
        m.recorder.StopPlayback();
        m.recorder.ResetPlayback(0);
        m.run(1);
        m.recorder.SetState(RecorderState::Idle);
        m.run(1000);
    }
    // The good file still loads and replays.
    ASSERT_EQ(m.recorder.LoadFile(file), 0);
    m.recorder.StartPlayback(0);
    m.run(1);
    EXPECT_EQ(m.recorder.Mode(), PlaybackMode::Playing);
}

// A drive switched off after recording: its keyframe section is skipped by the
// chunks' lengths and the drive after it is still restored.
TEST(RecordingMachine, TheSectionOfADetachedDriveIsSkipped)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8, 9});
    m.run(300000);
    m.recorder.StartRecording(m.clock.GetCycle());
    m.run(1);
    const int32_t kept = m.drive9->getRAM().peek(0x0700);
    m.run(50000);
    m.recorder.StopRecording();

    m.clock.DetachSystem(1);
    m.drive9->getRAM().poke(0x0700, kept ^ 0xFF);
    m.recorder.ResetPlayback(0);
    m.run(1);
    EXPECT_EQ(m.recorder.State(), RecorderState::Idle) << "the keyframe's own cycle is reached at once";
    EXPECT_EQ(m.drive9->getRAM().peek(0x0700), kept) << "drive 9 restored behind drive 8's skipped section";
}
