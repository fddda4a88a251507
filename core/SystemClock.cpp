#include "core/SystemClock.h"

#include <cmath>
#include <string>

#include "core/Configuration.h"
#include "core/CycleBatch.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemBase.h"
#include "core/SystemTrace.h"

namespace {

constexpr int32_t ComputerModule = 7;  // "Computer" in the C64's trace context
constexpr uint32_t ClockTag = MakeChunkTag("CLK0");
constexpr const char* SectionNames[SystemClock::SlotCount] = {"C64", "1541-8", "1541-9"};

}  // namespace

RunStatusWord& ProcessRunStatus()
{
    static RunStatusWord word{0};
    return word;
}

SystemClock::SystemClock(PlaybackRecorder* recorder, RunStatusWord* runStatus)
    : recorder_(recorder), runStatus_(runStatus ? runStatus : &ProcessRunStatus())
{
    for (auto& slot : systems_)
        slot.store(nullptr, std::memory_order_relaxed);
}

SystemClock::~SystemClock()
{
    if (thread_.joinable()) {
        Stop();
        Join();
    }
}

void SystemClock::Start()
{
    if (thread_.joinable())
        return;
    running_.store(true, std::memory_order_relaxed);
    threadAlive_.store(true, std::memory_order_release);
    thread_ = std::thread([this] {
        loop();
        threadAlive_.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> lock(parkLock_);
        parkSignal_.notify_all();
    });
}

void SystemClock::Stop()
{
    running_.store(false, std::memory_order_relaxed);
    breakBatch();
    SystemTrace* gate = nullptr;
    {
        std::lock_guard<std::mutex> lock(parkLock_);
        paused_.store(false, std::memory_order_release);
        gate = heldGate_;
        heldGate_ = nullptr;
        parkSignal_.notify_all();
    }
    if (gate)
        gate->ReleaseGate();
    // A system held at its pause gate would keep the loop from seeing the flag.
    if (!threadAlive_.load(std::memory_order_acquire))
        return;
    for (auto& slot : systems_)
        if (SystemBase* system = slot.load(std::memory_order_acquire))
            system->getTrace().ReleaseWaiters();
}

void SystemClock::Join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool SystemClock::WaitForThreadEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(parkLock_);
    return parkSignal_.wait_for(lock, timeout, [this] { return !threadAlive_.load(std::memory_order_acquire); });
}

void SystemClock::AttachSystem(SystemBase* system, int32_t slot)
{
    if (!system || slot < 0 || slot >= SlotCount || IsAttached(system))
        return;
    systems_[slot].store(system, std::memory_order_release);
    breakBatch();
}

void SystemClock::DetachSystem(int32_t slot)
{
    if (slot < 0 || slot >= SlotCount)
        return;
    systems_[slot].store(nullptr, std::memory_order_release);
    breakBatch();
}

bool SystemClock::IsAttached(const SystemBase* system) const
{
    for (const auto& slot : systems_)
        if (system && slot.load(std::memory_order_acquire) == system)
            return true;
    return false;
}

SystemBase* SystemClock::GetSystem(int32_t slot) const
{
    return slot >= 0 && slot < SlotCount ? systems_[slot].load(std::memory_order_acquire) : nullptr;
}

int32_t SystemClock::PeriodMilliseconds(double speed)
{
    if (!(speed > 0.0))
        return 1000000;  // a stopped or invalid speed: effectively no progress
    const double period = std::floor(50.0 / speed);
    return period < 1.0 ? 1 : period > 1000000.0 ? 1000000 : static_cast<int32_t>(period);
}

uint8_t SystemClock::SpeedInfoValue(double speed)
{
    if (speed > 2.55)
        return 255;
    return speed <= 0.0 ? 0 : static_cast<uint8_t>(speed * 100.0);
}

void SystemClock::armTimer(double speed)
{
    std::lock_guard<std::mutex> lock(timerLock_);
    period_ = std::chrono::milliseconds(PeriodMilliseconds(speed));
    deadline_ = Clock::now() + std::chrono::milliseconds(10);
}

// The loop's first period begins with its first cycle, so a run starts without a
// wait; the periods after it follow one period apart, as after SetSpeed.
void SystemClock::startTimer(double speed)
{
    std::lock_guard<std::mutex> lock(timerLock_);
    period_ = std::chrono::milliseconds(PeriodMilliseconds(speed));
    deadline_ = Clock::now() + period_;
}

void SystemClock::waitForTimer()
{
    timerWaits_.fetch_add(1, std::memory_order_relaxed);
    Clock::time_point due;
    {
        std::lock_guard<std::mutex> lock(timerLock_);
        due = deadline_;
        deadline_ += period_;
        // Like a periodic timer, a late waiter gets one expiry, not a burst.
        const Clock::time_point now = Clock::now();
        if (deadline_ + period_ < now)
            deadline_ = now + period_;
    }
    std::this_thread::sleep_until(due);
}

void SystemClock::SetSpeed(float speed)
{
    speed_.store(speed, std::memory_order_relaxed);
    armTimer(speed);
    for (auto& slot : systems_)
        if (SystemBase* system = slot.load(std::memory_order_acquire))
            system->setSpeed(speed);
    const uint8_t value = SpeedInfoValue(speed);
    info_.OnInfo(SpeedInfoId, value, &value, 1);
}

void SystemClock::SetNTSC(bool ntsc)
{
    isNTSC_ = ntsc;
    correctionCycles_.store(ntsc ? NtscCorrectionCycles : PalCorrectionCycles, std::memory_order_relaxed);
}

bool SystemClock::Pause()
{
    if (IsEmulationThread())
        return true;  // the caller is the loop: nothing else runs the machine
    if (!threadAlive_.load(std::memory_order_acquire))
        return false;
    if (paused_.load(std::memory_order_acquire))
        return true;
    pauseRequest_.store(true, std::memory_order_release);
    breakBatch();
    std::unique_lock<std::mutex> lock(parkLock_);
    while (!paused_.load(std::memory_order_acquire)) {
        if (!threadAlive_.load(std::memory_order_acquire))
            return false;
        // A system held by the debugger waits inside its cycle and will not reach
        // the parking place: keep it at its gate instead of stepping it.
        for (auto& slot : systems_) {
            SystemBase* system = slot.load(std::memory_order_acquire);
            if (system && system->getTrace().IsPaused() && system->getTrace().HoldGate()) {
                heldGate_ = &system->getTrace();
                paused_.store(true, std::memory_order_release);
                return true;
            }
        }
        parkSignal_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

void SystemClock::Resume()
{
    SystemTrace* gate = nullptr;
    {
        std::lock_guard<std::mutex> lock(parkLock_);
        if (!paused_.load(std::memory_order_acquire))
            return;
        if (heldGate_) {
            // The loop never took the request: it must not park later for nobody.
            pauseRequest_.store(false, std::memory_order_release);
            gate = heldGate_;
            heldGate_ = nullptr;
        }
        paused_.store(false, std::memory_order_release);
        parkSignal_.notify_all();
    }
    if (gate)
        gate->ReleaseGate();
}

void SystemClock::Hold()
{
    if (IsEmulationThread())
        return;
    std::lock_guard<std::mutex> lock(holdLock_);
    if (holdCount_++ == 0)
        holdPaused_ = !IsPaused() && Pause();
}

void SystemClock::Release()
{
    if (IsEmulationThread())
        return;
    std::lock_guard<std::mutex> lock(holdLock_);
    if (holdCount_ == 0 || --holdCount_ != 0)
        return;
    if (holdPaused_)
        Resume();
    holdPaused_ = false;
}

void SystemClock::parkIfRequested()
{
    if (!pauseRequest_.exchange(false, std::memory_order_acq_rel))
        return;
    std::unique_lock<std::mutex> lock(parkLock_);
    paused_.store(true, std::memory_order_release);
    parkings_.fetch_add(1, std::memory_order_release);
    parkSignal_.notify_all();
    parkSignal_.wait(lock, [this] {
        return !paused_.load(std::memory_order_acquire) || !running_.load(std::memory_order_relaxed);
    });
}

inline void SystemClock::clockSlot(int32_t slot, uint64_t cycle)
{
    if (SystemBase* system = systems_[slot].load(std::memory_order_acquire)) {
        system->getTrace().cycle = cycle;
        system->clock(cycle);
    }
}

inline void SystemClock::clockSystems(uint64_t cycle)
{
    for (int32_t slot = 0; slot < SlotCount; ++slot)
        clockSlot(slot, cycle);
}

// The C64 runs in batches, the drives attached beside it in step: one call for many
// cycles instead of the loop over the slots and the stop conditions after each.
// Returns the cycles clocked; `cycle` becomes the last of them, which the caller
// finishes.
inline uint64_t SystemClock::clockSome(uint64_t& cycle, uint64_t wanted)
{
    if (wanted > 1)
        if (SystemBase* c64 = systems_[0].load(std::memory_order_acquire))
            return clockBatch(c64, cycle, wanted);
    clockSystems(cycle);
    return 1;
}

uint64_t SystemClock::clockBatch(SystemBase* c64, uint64_t& cycle, uint64_t wanted)
{
    // Stepped while the recorder works: no locks for a batch that cannot run.
    if (recorder_ && recorder_->State() != RecorderState::Idle) {
        clockSystems(cycle);
        return 1;
    }
    // Connected before the word is cleared and cleared before anything is read: a
    // change stored after the read raises the word and ends the batch. Disconnected
    // however the batch ends, so that no raise reaches the word once the C64 may go.
    BatchBreak& word = c64->getTrace().GetBatchBreak();
    struct Connection {
        SystemClock& clock;
        ~Connection() { clock.connectBatch(nullptr); }
    } connection{*this};
    connectBatch(&word);
    word.clear();
    // A test result left from before ends the batch after its first cycle.
    if (runStatus_->load(std::memory_order_relaxed) & RunStatusTestResult)
        word.raise();
    const uint64_t length = batchLength(cycle, wanted);
    if (length == 1) {
        clockSystems(cycle);
        return 1;
    }
    CycleBatch batch(cycle_, word);
    for (int32_t slot = 1; slot < SlotCount; ++slot)
        if (SystemBase* system = systems_[slot].load(std::memory_order_acquire))
            batch.addBeside(system);
    const uint64_t ran = c64->clockBatch(cycle, length, batch);
    cycle += ran - 1;
    // The C64's last cycle may have attached or detached a drive: the drives then
    // run that cycle as the loop over the slots finds them.
    if (batch.besideLeft() || batch.besideCount() == 0)
        for (int32_t slot = 1; slot < SlotCount; ++slot)
            clockSlot(slot, cycle);
    return ran;
}

void SystemClock::connectBatch(BatchBreak* word)
{
    batchLink_.connect(word);
    if (recorder_)
        recorder_->GetBatchLink().connect(word);
}

// At most `wanted` cycles, and none past a cycle target: the cycles before the last
// of a batch are finished without the stop conditions, which only the last may meet.
uint64_t SystemClock::batchLength(uint64_t cycle, uint64_t wanted)
{
    if (pauseRequest_.load(std::memory_order_relaxed) || !running_.load(std::memory_order_relaxed) ||
        (recorder_ && recorder_->State() != RecorderState::Idle))
        return 1;
    uint64_t length = wanted;
    for (const uint64_t target : {pauseAtCycle_.load(std::memory_order_relaxed),
                                  cycleLimit_.load(std::memory_order_relaxed),
                                  parkAtCycle_.load(std::memory_order_relaxed)})
        if (target > cycle && target - cycle < length)
            length = target - cycle;
    return length;
}

inline void SystemClock::finishCycle(uint64_t& cycle)
{
    if (recorder_ && recorder_->State() != RecorderState::Idle) [[unlikely]] {
        recorderStep(cycle);
        // Restoring a keyframe moves the counter to the keyframe's cycle.
        cycle = cycle_.load(std::memory_order_relaxed);
    }

    cycle_.store(++cycle, std::memory_order_relaxed);

    // The three stop conditions in one test; what they do is out of line.
    const uint32_t status = runStatus_->load(std::memory_order_relaxed);
    const uint64_t pauseAt = pauseAtCycle_.load(std::memory_order_relaxed);
    const uint64_t limit = cycleLimit_.load(std::memory_order_relaxed);
    if ((status & RunStatusTestResult) != 0 || cycle == pauseAt || cycle == limit ||
        cycle == parkAtCycle_.load(std::memory_order_relaxed)) [[unlikely]]
        stopConditions(cycle, status, pauseAt, limit);
}

void SystemClock::stopConditions(uint64_t cycle, uint32_t status, uint64_t pauseAt, uint64_t limit)
{
    SystemBase* c64 = systems_[0].load(std::memory_order_acquire);
    if (cycle == parkAtCycle_.load(std::memory_order_relaxed)) {
        parkAtCycle_.store(0, std::memory_order_relaxed);
        // Only the loop parks; RunCycles' caller owns the machine anyway.
        if (runThread_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            pauseRequest_.store(true, std::memory_order_release);
    }
    if (cycle == pauseAt && c64 && !c64->getTrace().IsPaused())
        c64->getTrace().SetPaused(true, "Cycle");

    if (status & RunStatusTestResult) {
        running_.store(false, std::memory_order_relaxed);
        if (c64)
            c64->getTrace().TraceInfo(ComputerModule, "Stopping emulator, because testresult %d was set",
                                      static_cast<int>(status & RunStatusResultMask));
    }
    if (cycle == limit && limit != 0) {
        runStatus_->fetch_or(RunStatusCycleLimit, std::memory_order_relaxed);
        running_.store(false, std::memory_order_relaxed);
        if (c64)
            c64->getTrace().TraceInfo(ComputerModule, "Stopping emulator, because cycle limit %llu reached",
                                      static_cast<unsigned long long>(limit));
    }
}

void SystemClock::Run()
{
    running_.store(true, std::memory_order_relaxed);
    loop();
}

void SystemClock::loop()
{
    // Start set the running flag before the thread began: a Stop that came in
    // between is not undone here.
    loopThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    runThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const double speed = speed_.load(std::memory_order_relaxed);
    startTimer(speed);
    uint64_t cycle = 0;
    cycle_.store(0, std::memory_order_relaxed);
    int32_t countdown = correctionCycles_.load(std::memory_order_relaxed);
    resumeSpeed_ = static_cast<float>(speed);

    while (running_.load(std::memory_order_relaxed)) {
        if (pauseRequest_.load(std::memory_order_relaxed)) [[unlikely]] {
            parkIfRequested();
            if (!running_.load(std::memory_order_relaxed))
                break;
            // A snapshot loaded while parked brings its own cycle counter.
            cycle = cycle_.load(std::memory_order_relaxed);
        }
        const uint64_t clocked = clockSome(cycle, static_cast<uint64_t>(countdown));
        countdown -= static_cast<int32_t>(clocked);
        if (countdown == 0) {
            // Read once a period, so that a change of speed takes effect at the next.
            if (!isUnpaced(speed_.load(std::memory_order_relaxed)))
                waitForTimer();
            countdown = correctionCycles_.load(std::memory_order_relaxed);
        }
        finishCycle(cycle);
    }
    runThread_.store(std::thread::id(), std::memory_order_relaxed);
    loopThread_.store(std::thread::id(), std::memory_order_relaxed);
}

uint64_t SystemClock::RunCycles(uint64_t count)
{
    {
        // The emulation thread owns the machine unless it is parked between cycles.
        std::lock_guard<std::mutex> lock(parkLock_);
        if (thread_.joinable() && (!paused_.load(std::memory_order_acquire) || heldGate_))
            return 0;
    }
    const std::thread::id owner = loopThread_.exchange(std::this_thread::get_id(), std::memory_order_relaxed);
    running_.store(true, std::memory_order_relaxed);
    uint64_t cycle = cycle_.load(std::memory_order_relaxed);
    uint64_t done = 0;
    while (done < count && running_.load(std::memory_order_relaxed)) {
        done += clockSome(cycle, count - done);
        finishCycle(cycle);
    }
    loopThread_.store(owner, std::memory_order_relaxed);
    return done;
}

// ---------------------------------------------------------------------------
// Recorder step: keyframes while recording, seek and replay.

void SystemClock::recorderStep(uint64_t cycle)
{
    switch (recorder_->State()) {
    case RecorderState::Idle:
        break;
    case RecorderState::Recording: {
        const bool requested = recorder_->KeyframeRequested();
        if (recorder_->RelativeCycle(cycle) % PlaybackRecorder::KeyframeInterval == 0 || requested)
            writeKeyframe(cycle, requested);
        break;
    }
    case RecorderState::Seeking:
        seekStep();
        break;
    case RecorderState::Replaying:
        replayStep(cycle);
        break;
    }
}

void SystemClock::writeKeyframe(uint64_t cycle, bool requested)
{
    if (recorder_->BeginIndexEntry(cycle, 0)) {
        recorder_->BeginChunk(ClockTag);
        recorder_->WriteCycle(cycle);
        recorder_->WriteEnd();
        recorder_->EndChunk();
        for (int32_t slot = 0; slot < SlotCount; ++slot) {
            SystemBase* system = systems_[slot].load(std::memory_order_acquire);
            recorder_->WriteString(SectionNames[slot]);
            recorder_->WriteByte(system ? 1 : 0);
            if (system)
                system->saveState();
        }
        recorder_->EndIndexEntry();
    }
    for (auto& slot : systems_)
        if (SystemBase* system = slot.load(std::memory_order_acquire))
            system->saveTrackState(requested);
    if (requested)
        recorder_->ClearKeyframeRequest();
}

void SystemClock::seekStep()
{
    const uint64_t target = recorder_->TargetCycle();
    const int64_t keyframe = recorder_->FindKeyframe(target);
    bool atTarget = false;
    if (keyframe >= 0 && recorder_->SelectIndexEntry(0, static_cast<uint64_t>(keyframe))) {
        const uint64_t keyframeCycle = recorder_->CurrentEntry()->cycle;
        RestoreKeyframe();
        if (recorder_->State() == RecorderState::Seeking) {
            recorder_->PositionRows(keyframeCycle);
            recorder_->SetState(RecorderState::Replaying);
            recorder_->NotifyStateChanged();
        }
        resumeSpeed_ = GetSpeed();
        SetSpeed(99.0f);
        recorder_->NextIndexEntry(0);
        // The keyframe holds the machine as it was after its cycle: a target on the
        // keyframe itself is reached now, as the replay would never meet it again.
        atTarget = keyframeCycle == target && recorder_->State() == RecorderState::Replaying;
    }
    for (auto& slot : systems_)
        if (SystemBase* system = slot.load(std::memory_order_acquire))
            system->restoreTrackState(target);
    if (atTarget)
        reachTarget();
}

void SystemClock::reachTarget()
{
    SetSpeed(resumeSpeed_);
    if (recorder_->Mode() == PlaybackMode::PlayFromTarget) {
        recorder_->SetMode(PlaybackMode::Playing);
        recorder_->SetTargetCycle(0);
    } else if (recorder_->Mode() == PlaybackMode::None) {
        recorder_->SetState(RecorderState::Idle);
    }
    recorder_->NotifyStateChanged();
}

void SystemClock::replayStep(uint64_t cycle)
{
    const uint64_t relative = recorder_->RelativeCycle(cycle);
    if (relative == recorder_->TargetCycle() && recorder_->Mode() != PlaybackMode::Playing) {
        reachTarget();
    } else if (relative == recorder_->RowNextCycle(0)) {
        if (recorder_->SelectIndexEntry(0, recorder_->RowCurrentIndex(0)))
            RestoreKeyframe();
        recorder_->NextIndexEntry(0);
    } else if (relative == recorder_->RecordedLength() && recorder_->Mode() == PlaybackMode::Playing) {
        recorder_->StopPlayback();
    }
}

// The last chunk of each system's keyframe section: a section of a system that is
// no longer attached is skipped chunk by chunk up to and including it.
static bool isLastChunkOfSection(int32_t section, uint32_t tag)
{
    if (section == 0)
        return tag == MakeChunkTag('M', 'E', 'M', 5);  // the C64's last memory
    return (tag & 0x00FFFFFFu) == (MakeChunkTag("DRM0") & 0x00FFFFFFu);  // a drive's mechanics
}

void SystemClock::RestoreKeyframe()
{
    if (!recorder_ || recorder_->ReadChunkHeader() != ClockTag)
        return;
    const uint64_t stored = recorder_->ReadUInt64();
    recorder_->ReadUInt64();  // the chunk's closing word
    if (recorder_->ReadOverrun())
        return;
    cycle_.store(recorder_->StartCycle() + stored, std::memory_order_relaxed);
    for (int32_t section = 0; section < SlotCount; ++section) {
        const std::string name = recorder_->ReadString();
        const bool present = (recorder_->ReadByte() & 1) != 0;
        if (recorder_->ReadOverrun())
            return;
        if (!present)
            continue;
        SystemBase* system = nullptr;
        if (section == 0 && name == SectionNames[0])
            system = systems_[0].load(std::memory_order_acquire);
        else if (section > 0 && name == SectionNames[1])
            system = systems_[1].load(std::memory_order_acquire);
        else if (section > 0 && name == SectionNames[2])
            system = systems_[2].load(std::memory_order_acquire);
        if (system) {
            if (!system->restoreState())
                return;
            continue;
        }
        // A drive switched off after recording: its section is skipped.
        for (;;) {
            const uint32_t tag = recorder_->SkipChunk();
            if (recorder_->ReadOverrun())
                return;
            if (isLastChunkOfSection(section, tag))
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Configuration

bool SystemClock::loadConfiguration(ConfigurationMap& map)
{
    // A speed that is not a positive number would stop the pacing for good.
    double speed = 0;
    const bool hasSpeed = map.GetDouble("Speed", speed);
    if (hasSpeed && !(speed > 0.0 && speed <= MaxSpeed))
        return map.Refuse("Speed", FormatString("is out of range: %g (above 0, up to %g)", speed, MaxSpeed));
    if (hasSpeed)
        speed_.store(speed, std::memory_order_relaxed);
    uint64_t cycles = 0;
    if (map.GetUInt64("Cycles", cycles))
        cycle_.store(cycles, std::memory_order_relaxed);
    bool ntsc = false;
    if (map.GetBool("IsNTSC", ntsc))
        isNTSC_ = ntsc;
    int32_t correction = 0;
    if (map.GetInt("CorrectionCycleCount", correction)) {
        if (correction > 0)
            correctionCycles_.store(correction, std::memory_order_relaxed);
        else
            map.Refuse("CorrectionCycleCount", "is out of range: " + std::to_string(correction) + " (1 and more)");
    }
    return true;
}

void SystemClock::saveConfiguration(ConfigurationMap& map)
{
    map.SetUInt64("Cycles", GetCycle());
    map.SetDouble("Speed", speed_.load(std::memory_order_relaxed));
    map.SetBool("IsNTSC", isNTSC_);
    map.SetInt("CorrectionCycleCount", correctionCycles_.load(std::memory_order_relaxed));
}
