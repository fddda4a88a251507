// DiscDriveMechanic1541G: the read and write steps, the head stepper, motor and LED.
#include "drive/DiscDriveMechanic1541G.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/TraceCondition.h"

namespace {

constexpr uint8_t UF4QB = 0x02;        // UF4 output QB clocks UD2
constexpr uint8_t UF4HighBits = 0x0C;  // UD2 sees a 1 only while these are 0 (counts 0..3)
constexpr uint32_t SyncBits = 0x3FF;   // ten 1 bits

// The seed of the weak-bit noise: from the system's generator when there is one,
// so that a machine seeded for a test or a replay seeds its drives too.
uint64_t noiseSeed(SystemTrace* trace)
{
    return trace ? trace->GetRandom().next() : zarn::platform::Random().next();
}

}  // namespace

DiscDriveMechanic1541G::DiscDriveMechanic1541G(const char* name, SystemTrace* trace, uint8_t deviceNumber,
                                               IDeviceCallback* callback, PlaybackRecorder* recorder)
    : NativeDevice(name, 0, -1, DeviceId, trace),
      deviceNumber_(deviceNumber),
      random_(noiseSeed(trace)),
      recorder_(recorder)
{
    deviceCallback_ = callback;
}

DiscDriveMechanic1541G::~DiscDriveMechanic1541G() = default;

const char* DiscDriveMechanic1541G::formatTrackName(uint64_t halfTrack)
{
    std::snprintf(trackName_, sizeof trackName_, "%llu%s(%llu)", static_cast<unsigned long long>(halfTrack / 2 + 1),
                  (halfTrack & 1) ? "#" : " ", static_cast<unsigned long long>(halfTrack));
    return trackName_;
}

void DiscDriveMechanic1541G::notify(const char* name, int32_t pin, uint32_t value, uint32_t mask)
{
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, name, pin, value, mask);
}

// ---- Read electronics ----

inline void DiscDriveMechanic1541G::clockUF4()
{
    UF4Counter& u = rw_.uf4;
    u.counterLast = u.counter;
    if (++u.counter > 15) {
        u.counter = 0;
        u.overflow = true;
    }
    u.changedQB = ((u.counterLast ^ u.counter) & UF4QB) != 0;
    if (u.overflow && (u.counter & 0x0E) == 2) [[unlikely]]
        traceOverflow();
}

// Two counts from an even value (the first moves no QB edge, the second does), as
// clockUF4 twice with the edge taken.
inline void DiscDriveMechanic1541G::clockUF4Pair()
{
    UF4Counter& u = rw_.uf4;
    const uint8_t from = u.counter;
    if (u.overflow && (from == 2 || from == 0)) [[unlikely]]
        traceOverflow();  // the count to 3, or the one to 2
    u.counterLast = static_cast<uint8_t>(from + 1);
    if (from == 14) {
        u.counter = 0;
        u.overflow = true;
    } else {
        u.counter = static_cast<uint8_t>(from + 2);
    }
}

void DiscDriveMechanic1541G::traceOverflow()
{
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleGlobal, "Counter Overflow - Weak Bit possible");
}

inline void DiscDriveMechanic1541G::densityTimerStep()
{
    DensityTimer& t = rw_.densityTimer;
    if (++t.counter >= DensityTimerTop) {
        t.counter = t.start;
        clockUF4();
    }
}

// A flux transition under the head clears UF4 and restarts the density timer, so
// the bit cells follow the disc.
inline void DiscDriveMechanic1541G::fluxTransition()
{
    UF4Counter& u = rw_.uf4;
    u.counterLast = u.counter;
    // Keep a QB edge the density timer made in this same step: losing it kept byte
    // ready up through a run of eight 1 bits (GCR 5 then E) and dropped a byte.
    u.changedQB = u.changedQB || (u.counter & UF4QB) != 0;
    u.overflow = false;
    u.counter = 0;
    rw_.densityTimer.counter = rw_.densityTimer.start;
}

inline void DiscDriveMechanic1541G::advancePosition()
{
    if (++head_.bitPos > 7) {
        head_.bitPos = 0;
        if (++head_.bytePos >= static_cast<int64_t>(turnLength()))
            head_.bytePos = 0;
    }
}

void DiscDriveMechanic1541G::endBitCell()
{
    TrackSlot& s = *slot_;
    const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(head_.bytePos));  // negative: past the end
    const uint8_t density = at < s.size ? (s.density[at] & 3) : 0;
    // The cell ends when the time runs out after this reload, CellSteps steps on.
    head_.bitTime = CellSteps[density] - 1;
    advancePosition();
    const uint64_t pos = static_cast<uint64_t>(static_cast<int64_t>(head_.bytePos));
    if (pos >= s.size)
        return;
    bool flux = ((s.data[pos] >> (7 - head_.bitPos)) & 1) != 0;
    // Weak bit: no transition since UF4 wrapped; the amplifier's noise may give one.
    if (!flux && rw_.uf4.overflow)
        flux = (random_.next() >> 63) != 0;
    if (flux)
        fluxTransition();
}

// QB rose: UD2 shifts in its bit.
void DiscDriveMechanic1541G::shiftIn()
{
    UD2& ud2 = rw_.ud2;
    ud2.data = ud2.data * 2 + (ud2.bit ? 1 : 0);
    if (++rw_.bitCount == 9)
        rw_.bitCount = 1;
    rw_.lastReadByte = static_cast<uint8_t>(ud2.data);
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleGlobal, "UF4.QB() Bit[%s] -> UE3[%d] UD2[0x%03X]", ud2.bit ? "1" : "0",
                           rw_.bitCount, ud2.data & SyncBits);
    const bool sync = (ud2.data & SyncBits) == SyncBits;
    if (sync != rw_.readingSync) {
        rw_.readingSync = sync;
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleGlobal, sync ? "Reading SYNC" : "Reading DATA");
        if (trace_)
            trace_->FeedCondition(TraceVar1541Sync, sync ? 1 : 0);
        notify("Sync Byte", PinDiscSync, sync ? 0 : 1, 1);
    }
    if (sync)
        rw_.bitCount = 0;
    if (rw_.byteReadyEnabled && rw_.bitCount == 8 && !rw_.byteReadySet) {
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleGlobal, "Track[%s] Byte Ready 0x%02X",
                                 formatTrackName(head_.currentTrack), rw_.lastReadByte);
        rw_.byteReadySet = true;
        notify("Byte Ready (Read)", PinDiscByteReady, 1, 1);
    }
}

// QB fell: byte ready clears unless a byte has just been completed.
void DiscDriveMechanic1541G::clearByteReady()
{
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleGlobal, "%s Byte Clear", formatTrackName(head_.currentTrack));
    rw_.byteReadySet = false;
    notify("Byte Ready (Clear)", PinDiscByteReady, 0, 1);
}

// UD2's input is 1 only in UF4 counts 0..3; a QB edge moves it.
inline void DiscDriveMechanic1541G::shiftQB()
{
    const uint8_t counter = rw_.uf4.counter;
    rw_.ud2.bit = (counter & UF4HighBits) == 0;
    if (counter & UF4QB)
        shiftIn();
    else if (rw_.bitCount != 8 && rw_.byteReadySet)
        clearByteReady();
}

void DiscDriveMechanic1541G::stepRead()
{
    densityTimerStep();
    if (slot_ && head_.bitTime-- <= 0)
        endBitCell();
    if (!rw_.uf4.changedQB)
        return;
    rw_.uf4.changedQB = false;
    shiftQB();
}

// Most steps only count: the density timer rises and the bit time falls. Those
// are taken in one stride up to the next step in which the timer reaches 16 or a
// bit cell ends, and that step does only what falls in it.
void DiscDriveMechanic1541G::readSteps(uint32_t steps)
{
    if (rw_.uf4.changedQB && steps > 0) [[unlikely]] {
        stepRead();  // a QB edge left to shift
        --steps;
    }
    if (slot_)
        readStrides<true>(steps);
    else
        readStrides<false>(steps);
}

// Cells as the whole-cell stride in readStrides takes them, as long as nothing in
// them shows outside: no trace line, no SYNC change, no byte ready edge, no weak
// bit (UF4 at 0, 4 or 8 at the start, no overflow). From count c the first pair
// shifts in a 1 only from 0; the cell's end then finds the disc's bit and restarts
// UF4 on a flux transition, which leaves UD2's input at the bit read. The first
// cell is in step with the timer and `cell` steps long; the steps taken are
// returned (0: the first cell is not quiet, nothing done).
inline uint32_t DiscDriveMechanic1541G::readQuietCells(uint32_t steps, uint32_t cell)
{
    constexpr uint8_t traced = SystemTrace::LevelBit(TraceLevel::Verbose) | SystemTrace::LevelBit(TraceLevel::Debug);
    UF4Counter& u = rw_.uf4;
    // Byte ready up clears at the end of every cell but the one completing a byte.
    if (u.overflow || rw_.byteReadySet || (u.counter & 3) != 0 ||
        (trace_ && (trace_->ModuleLevelFlags(TraceModuleGlobal).load() & traced) != 0))
        return 0;
    const TrackSlot& s = *slot_;
    const int64_t turn = static_cast<int64_t>(turnLength());
    const uint32_t whole = 4u * (DensityTimerTop - rw_.densityTimer.start);
    const uint32_t sync = rw_.readingSync ? SyncBits : 0;
    // The bit count whose shift raises byte ready (none while it is off).
    const int32_t readyAt = rw_.byteReadyEnabled ? 8 : -1;
    uint32_t c = u.counter;
    uint32_t last = u.counterLast;
    uint32_t data = rw_.ud2.data;
    int32_t bits = rw_.bitCount;
    int32_t bitPos = head_.bitPos;
    int32_t bytePos = head_.bytePos;
    int32_t time = head_.bitTime;
    bool flux = false;
    uint32_t left = steps;
    // The byte under the head, its bits and its cell length, taken once per byte.
    uint32_t byteBits = 0;
    int32_t byteTime = 0;
    const auto takeByte = [&] {
        const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(bytePos));
        byteBits = at < s.size ? s.data[at] : 0u;
        byteTime = CellSteps[at < s.size ? (s.density[at] & 3) : 0] - 1;
    };
    takeByte();
    // UF4 is at 0, 4, 8 or 12 here; from 12 it wraps (a weak bit may come).
    while (cell <= left && c != 12) {
        const uint32_t shifted = data * 2 + (c == 0 ? 1u : 0u);
        int32_t counted = 0;
        if ((shifted & SyncBits) == SyncBits) {
            if (sync == 0)
                break;  // SYNC begins
        } else {
            if (sync != 0)
                break;  // SYNC ends
            counted = bits == 8 ? 1 : bits + 1;
            if (counted == readyAt)
                break;
        }
        data = shifted;
        bits = counted;
        time = byteTime;
        if (++bitPos > 7) {
            bitPos = 0;
            if (++bytePos >= turn)
                bytePos = 0;
            takeByte();
        }
        flux = ((byteBits >> (7 - bitPos)) & 1) != 0;
        last = flux ? c + 4 : c + 3;
        c = flux ? 0 : c + 4;
        left -= cell;
        cell = static_cast<uint32_t>(time) + 1u;
        if (cell != whole)
            break;  // the next cell is not in step with the timer
    }
    if (left == steps)
        return 0;
    u.counter = static_cast<uint8_t>(c);
    u.counterLast = static_cast<uint8_t>(last);
    rw_.densityTimer.counter = rw_.densityTimer.start;
    rw_.ud2.data = data;
    rw_.ud2.bit = flux;
    rw_.bitCount = bits;
    rw_.lastReadByte = static_cast<uint8_t>(data);
    head_.bitPos = bitPos;
    head_.bytePos = bytePos;
    head_.bitTime = time;
    return steps - left;
}

// Timer and bit time stay in locals between the events; without a track no bit
// cell ends.
template <bool Track>
void DiscDriveMechanic1541G::readStrides(uint32_t steps)
{
    DensityTimer& t = rw_.densityTimer;
    UF4Counter& u = rw_.uf4;
    uint32_t counter = t.counter;
    int32_t time = head_.bitTime;
    // A shifted bit notifies the listeners (byte ready), and one of them may take the
    // disc away: the rest of the stretch then runs without a track.
    const auto trackGone = [&] {
        if (!Track || slot_)
            return false;
        t.counter = static_cast<uint8_t>(counter);
        head_.bitTime = time;
        readStrides<false>(steps);
        return true;
    };
    // Two UF4 counts from an even value, the second `n` steps on, and the QB edge
    // the second one makes; true when the track went away with it.
    const auto pairStride = [&](uint32_t n) {
        steps -= n;
        time -= static_cast<int32_t>(n);
        counter = t.start;
        clockUF4Pair();
        shiftQB();
        return trackGone();
    };
    while (steps > 0) {
        // The steps from here (1 = the next one) in which the timer reaches 16 and
        // in which the bit cell ends.
        const uint32_t top = counter < DensityTimerTop ? DensityTimerTop - counter : 1u;
        const uint32_t cell = !Track ? UINT32_MAX : time > 0 ? static_cast<uint32_t>(time) + 1u : 1u;
        // A whole bit cell whose end falls on the fourth UF4 count from an even
        // value (the cell in step with the timer, as on a track read at its own
        // bit rate): two pairs of counts, the QB edge after the first pair, the
        // cell's end and its edge after the second.
        const uint32_t span = DensityTimerTop - t.start;  // steps per UF4 count after a reload
        if (Track && (u.counter & 1) == 0 && cell <= steps && cell == top + 3 * span) {
            const uint32_t quiet = readQuietCells(steps, cell);
            if (quiet != 0) {
                steps -= quiet;
                counter = t.counter;
                time = head_.bitTime;
                continue;
            }
            if (pairStride(top + span)) [[unlikely]]
                return;
            steps -= 2 * span;
            clockUF4Pair();
            t.counter = t.start;
            endBitCell();  // a flux transition restarts the timer
            counter = t.counter;
            time = head_.bitTime;
            u.changedQB = false;
            shiftQB();
            if (trackGone()) [[unlikely]]
                return;
            continue;
        }
        // UF4 counting from an even value moves no QB edge, the count after it does:
        // with the bit cell ending later, both counts are one stride.
        if ((u.counter & 1) == 0 && top < cell) {
            const uint32_t second = top + span;
            if (second < cell && second <= steps) {
                if (pairStride(second)) [[unlikely]]
                    return;
                continue;
            }
        }
        const uint32_t next = std::min(top, cell);
        if (next > steps) {
            counter += steps;
            time -= static_cast<int32_t>(steps);
            break;
        }
        steps -= next;
        counter += next;
        time -= static_cast<int32_t>(next);
        if (next == top) {
            counter = t.start;
            clockUF4();
        }
        if (Track && next == cell) {
            t.counter = static_cast<uint8_t>(counter);
            endBitCell();  // a flux transition restarts the timer
            counter = t.counter;
            time = head_.bitTime;
        }
        if (u.changedQB) {
            u.changedQB = false;
            shiftQB();
            if (trackGone()) [[unlikely]]
                return;
        }
    }
    t.counter = static_cast<uint8_t>(counter);
    if (Track)
        head_.bitTime = time;
}

void DiscDriveMechanic1541G::stepCycleSeen()
{
    stepsUnseen_ += static_cast<int32_t>(StepsPerCycle);  // the cycle's steps are not owed
    if (const uint32_t owed = owedSteps(); owed != 0) {
        // Steps are owed only while the motor turns and the head reads.
        unseenWhenSettled_ = stepsUnseen_;
        readSteps(owed + StepsPerCycle);
    } else {
        stepCycle();
    }
    stepsUnseen_ = static_cast<int32_t>(stepsBeforeVisible());
    unseenWhenSettled_ = stepsUnseen_;
}

uint32_t DiscDriveMechanic1541G::stepsBeforeVisible() const
{
    if (!motor_.rotating || head_.mode != HeadMode::Reading || rw_.byteReadySet || rw_.uf4.changedQB)
        return 0;
    // Trace lines and condition feeds must come in their own cycles.
    constexpr uint8_t traced = SystemTrace::LevelBit(TraceLevel::Verbose) | SystemTrace::LevelBit(TraceLevel::Debug);
    if (trace_ && (trace_->HasConditions() || (trace_->ModuleLevelFlags(TraceModuleGlobal).load() & traced) != 0))
        return 0;
    // Without byte ready only reads show the read side, and they settle first.
    if (!rw_.byteReadyEnabled)
        return NoByteReadySteps;
    if (rw_.bitCount < 0 || rw_.bitCount > 8)
        return 0;
    // Byte ready comes with the shift that brings UE3 to 8. A shift needs a rising
    // QB; the next may come in the next step, each one after it at least two UF4
    // counts later (after a flux transition restarted it, or four without one),
    // and UF4 counts at most every 16 - d steps.
    const uint32_t shifts = rw_.bitCount == 8 ? 8u : 8u - static_cast<uint32_t>(rw_.bitCount);
    const uint32_t span = DensityTimerTop - rw_.densityTimer.start;
    return std::max((shifts - 1) * 2 * span, stepsBeforeShiftInStep(shifts));
}

// With the bit cells in step with the timer (each one ends on its fourth UF4 count)
// and UF4 started at 0, 4, 8 or 12 in the cell, QB rises once in each cell, two
// counts into it; the cells stay in step while the bytes the cell ends find have
// the timer's density. The steps before the rise of the `shifts`th shift from now
// then, or 0 when this is not so.
uint32_t DiscDriveMechanic1541G::stepsBeforeShiftInStep(uint32_t shifts) const
{
    const DensityTimer& t = rw_.densityTimer;
    if (!slot_ || t.counter >= DensityTimerTop || head_.bitTime <= 0)
        return 0;
    const uint32_t span = DensityTimerTop - t.start;
    const uint32_t top = DensityTimerTop - t.counter;
    const uint32_t counted = rw_.uf4.counter & 3u;  // UF4 counts in this cell so far
    const uint32_t cell = static_cast<uint32_t>(head_.bitTime) + 1u;
    if (cell != top + (3 - counted) * span)
        return 0;
    // The cell ends before that rise read the densities of at most eight bits on.
    const TrackSlot& s = *slot_;
    const int64_t at = head_.bytePos;
    if (at < 0 || static_cast<uint64_t>(at) >= s.size)
        return 0;
    const uint64_t next = static_cast<uint64_t>(at) + 1 >= turnLength() ? 0 : static_cast<uint64_t>(at) + 1;
    const uint8_t nextDensity = next < s.size ? (s.density[next] & 3) : 0;
    if ((s.density[static_cast<uint64_t>(at)] & 3) != t.start || nextDensity != t.start)
        return 0;
    const uint32_t rise = counted < 2 ? top + (1 - counted) * span : cell + 2 * span;
    return rise + (shifts - 1) * 4 * span - 1;
}

// ---- Write electronics ----

void DiscDriveMechanic1541G::modifyDisc(bool modified)
{
    disc_.modified = modified;
    notify("Disc Modified", PinDiscModified, modified ? 1 : 0, 255);
}

void DiscDriveMechanic1541G::stepWrite()
{
    densityTimerStep();
    UF4Counter& u = rw_.uf4;
    if (!u.changedQB)
        return;
    u.changedQB = false;
    if (!(u.counter & UF4QB)) {
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleGlobal, "Track[%s] Position[%d:%d] Byte Invalid (Write)",
                                 formatTrackName(head_.currentTrack), head_.bytePos, head_.bitPos);
        notify("Byte Invalid (Write)", PinDiscByteReady, 0, 1);
        return;
    }
    // A bit count left at 8 by the read side (a byte just completed) is a byte
    // boundary here as well.
    const int32_t bitIndex = 7 - (rw_.bitCount & 7);
    if (slot_ && slot_->size == 0)
        layTrack();
    if (slot_ && slot_->size > 0) {
        TrackSlot& s = *slot_;
        if (head_.bytePos < 0 || static_cast<uint64_t>(head_.bytePos) >= s.size)
            head_.bytePos = 0;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> head_.bitPos);
        uint8_t& byte = s.data[static_cast<size_t>(head_.bytePos)];
        byte = ((rw_.writeByte >> bitIndex) & 1) ? (byte | mask) : (byte & ~mask);
        s.density[static_cast<size_t>(head_.bytePos)] = rw_.dataDensity;
        s.dirty[static_cast<size_t>(head_.bytePos)] |= mask;
        advancePosition();
    }
    if (!disc_.modified)
        modifyDisc(true);
    recording_.tracksWritten = true;
    unsavedWrites_.store(true, std::memory_order_relaxed);
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleGlobal, "Track[%s] Write[$%02X:%d] Position[%d:%d]",
                           formatTrackName(head_.currentTrack), rw_.writeByte, rw_.bitCount, head_.bytePos,
                           head_.bitPos);
    if (++rw_.bitCount >= 8) {
        rw_.bitCount = 0;
        if (rw_.byteReadyEnabled) {
            notify("Byte Ready (Write)", PinDiscByteReady, 1, 1);
            if (traceOn(TraceLevel::Verbose))
                trace_->TraceVerbose(TraceModuleGlobal, "Track[%s] Position[%d:%d] Byte Ready (Write) (0x%02X)",
                                     formatTrackName(head_.currentTrack), head_.bytePos, head_.bitPos,
                                     rw_.writeByte);
        }
        rw_.writeByte = rw_.nextWriteByte;
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleGlobal, "Track[%s] Position[%d:%d] Set next write byte[0x%02X]",
                                 formatTrackName(head_.currentTrack), head_.bytePos, head_.bitPos, rw_.writeByte);
    }
}

// In write mode nothing clears UF4, so only the density timer's strides matter.
void DiscDriveMechanic1541G::writeSteps(uint32_t steps)
{
    while (steps > 0) {
        if (!rw_.uf4.changedQB) {
            const uint8_t counter = rw_.densityTimer.counter;
            const uint32_t quiet = counter < DensityTimerTop ? DensityTimerTop - 1u - counter : 0u;
            if (quiet >= steps) {
                rw_.densityTimer.counter = static_cast<uint8_t>(counter + steps);
                return;
            }
            rw_.densityTimer.counter = static_cast<uint8_t>(counter + quiet);
            steps -= quiet;
        }
        stepWrite();
        --steps;
    }
}

// ---- Head, motor, LED ----

void DiscDriveMechanic1541G::moveCarriage(uint64_t cycle)
{
    const int32_t target = static_cast<int32_t>(head_.currentTrack) * static_cast<int32_t>(HeadMoveCycles);
    if (cycle == HeadSettled) {
        carriage_.position = target;
        return;
    }
    const uint32_t elapsed = static_cast<uint32_t>(cycle) - carriage_.cycle;
    carriage_.cycle = static_cast<uint32_t>(cycle);
    const int64_t way = static_cast<int64_t>(target) - carriage_.position;
    const int64_t reach = std::min<int64_t>(std::abs(way), elapsed);
    carriage_.position += static_cast<int32_t>(way >= 0 ? reach : -reach);
}

void DiscDriveMechanic1541G::stepHead(uint8_t phase, uint64_t cycle)
{
    settle();
    phase &= 3;
    if (phase == head_.stepper)
        return;
    if (traceOn(TraceLevel::Verbose))
        trace_->TraceVerbose(TraceModuleGlobal, "Stepper[$%02X]", phase);
    head_.stepper = phase;
    const uint64_t track = head_.currentTrack;
    if (track >= SlotCount) {
        notify("Current Track", PinDiscTrack, TrackStop, 255);  // no head position yet
        return;
    }
    moveCarriage(cycle);
    // The half-tracks this phase holds are 4 apart; the rotor turns towards the
    // nearest. From a half-track it rests on, the next phase is one inward, the
    // previous one outward, the opposite one two either way: it stays.
    const int64_t at = carriage_.position;
    const int64_t residue = (phase - carriage_.phaseOffset) & 3;
    const int64_t below = at / HeadMoveCycles;  // position is never negative
    int64_t held = below - ((below - residue) & 3);  // the held half-track at or below
    int64_t best = static_cast<int64_t>(track);
    int64_t bestWay = -1;
    bool tie = false;
    for (int64_t candidate = held; candidate <= held + 4; candidate += 4) {
        const int64_t way = std::abs(candidate * HeadMoveCycles - at);
        if (bestWay < 0 || way < bestWay) {
            best = candidate;
            bestWay = way;
            tie = false;
        } else if (way == bestWay) {
            tie = true;
        }
    }
    if (tie)
        return;  // pulled both ways alike
    const int64_t last = SlotCount - 1;
    const bool stop = best < 0 || best > last;
    best = std::clamp<int64_t>(best, 0, last);
    if (stop)
        notify("Current Track", PinDiscTrack, TrackStop, 255);
    if (static_cast<uint64_t>(best) == track)
        return;
    moveHead(static_cast<uint64_t>(best));
    if (traceOn(TraceLevel::Info))
        trace_->TraceInfo(TraceModuleGlobal, static_cast<uint64_t>(best) > track ? "Head step inside track[%s]"
                                                                                 : "Head step outside track[%s]",
                          formatTrackName(head_.currentTrack));
}

// The byte and bit position stay as they are.
void DiscDriveMechanic1541G::moveHead(uint64_t halfTrack)
{
    notify("Current Track", PinDiscTrack, static_cast<uint32_t>(halfTrack), 255);
    head_.currentTrack = halfTrack;
    slot_ = halfTrack < SlotCount ? &slots_[halfTrack] : nullptr;
    if (trace_)
        trace_->FeedCondition(TraceVar1541Track, static_cast<int64_t>(halfTrack));
}

// Placed on a half-track from outside: the carriage rests there, held by the
// stepper's present phase.
void DiscDriveMechanic1541G::setCurrentTrack(uint64_t halfTrack)
{
    settle();
    moveHead(halfTrack);
    carriageAtRest();
}

void DiscDriveMechanic1541G::carriageAtRest()
{
    const uint64_t track = head_.currentTrack < SlotCount ? head_.currentTrack : 0;
    carriage_.position = static_cast<int32_t>(track * HeadMoveCycles);
    carriage_.phaseOffset = static_cast<uint8_t>((head_.stepper - track) & 3);
}

void DiscDriveMechanic1541G::setSwitch(bool& field, bool on, const char* name, int32_t pin)
{
    if (on == field)
        return;
    if (traceOn(TraceLevel::Info))
        trace_->TraceInfo(TraceModuleGlobal, "%s[%s]", name, on ? "ON" : "OFF");
    notify(name, pin, on ? 1 : 0, 255);
    field = on;
}

void DiscDriveMechanic1541G::setMotor(bool on)
{
    settle();
    setSwitch(motor_.rotating, on, "Motor", PinDiscMotor);
}

void DiscDriveMechanic1541G::setLED(bool on) { setSwitch(motor_.led, on, "LED", PinDiscLED); }

void DiscDriveMechanic1541G::setTrackSize(uint32_t slot, uint64_t size)
{
    settle();
    if (slot >= SlotCount)
        return;
    TrackSlot& s = slots_[slot];
    s.size = size;
    if (size == 0) {
        s.data = {};
        s.density = {};
        s.dirty = {};
        return;
    }
    s.data.assign(size, 0);
    s.density.assign(size, 0);
    s.dirty.assign(size, 0);
}

void DiscDriveMechanic1541G::layTrack()
{
    const uint32_t index = static_cast<uint32_t>(slot_ - slots_.data());
    const uint8_t density = rw_.dataDensity & 3;
    const uint32_t size = TurnBytes[density];
    TrackSlot& s = *slot_;
    s.size = size;
    s.data.assign(size, 0);
    s.density.assign(size, density);
    s.dirty.assign(size, 0);
    // The same place in the turn: the bare surface counted a turn at density 0.
    const int64_t byte = std::clamp<int64_t>(head_.bytePos, 0, TurnBytes[0] - 1);
    head_.bytePos = static_cast<int32_t>(byte * size / TurnBytes[0]);
    disc_.numberOfTracks = std::max(disc_.numberOfTracks, index + 1);
    if (traceOn(TraceLevel::Info))
        trace_->TraceInfo(TraceModuleGlobal, "Track[%s] laid down: %u bytes at density %d",
                          formatTrackName(head_.currentTrack), size, density);
}

uint8_t DiscDriveMechanic1541G::portB(bool discChanging) const
{
    uint8_t value = head_.stepper & 3;
    if (motor_.rotating)
        value |= 0x04;
    if (motor_.led)
        value |= 0x08;
    if (!disc_.writeProtection && !discChanging)
        value |= 0x10;
    value |= static_cast<uint8_t>((rw_.dataDensity & 3) << 5);
    if (!rw_.readingSync)
        value |= 0x80;
    return value;
}
