// SystemClock: owns the emulation thread and advances up to three systems in
// lock-step, always C64, drive 8, drive 9 in each machine cycle; while nothing asks
// to look between cycles the C64 runs a batch of cycles in one call, clocking the
// drives after it in each (see CycleBatch). It paces the loop to real time times a
// speed factor (one wait per 50 ms of C64 time; at WarpSpeed and above no wait, so
// that -warp runs as fast as the host allows), parks the loop for other threads,
// stops at a cycle limit or when a test program reports its result, and takes the
// recorder's keyframes, seeks and replays.
//
// Threads: Start/Stop/Join on the owner's thread; Pause, Resume, SetSpeed,
// AttachSystem and DetachSystem from the menu's or consoles' threads; GetCycle
// from anywhere. A system must not be destroyed while attached to a running clock.
//
// NOT MODELLED: the above-normal process priority of the emulation thread (Linux
// normal users cannot raise it; the thread runs at normal priority).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/BatchBreak.h"
#include "core/IPersistentState.h"
#include "core/Listeners.h"
#include "core/RunStatus.h"

class PlaybackRecorder;
class SystemBase;
class SystemTrace;

class SystemClock final : public IPersistentState {
public:
    static constexpr int32_t SlotCount = 3;
    static constexpr int32_t PalCorrectionCycles = 49262;   // 50 ms at 985,248 Hz
    static constexpr int32_t NtscCorrectionCycles = 51136;  // 50 ms at 1,022,727 Hz
    static constexpr uint32_t SpeedInfoId = 6;
    static constexpr double MaxSpeed = 1000.0;  // a loaded speed above it is refused
    // What -warp sets: "maximum speed". The timer's shortest period (1 ms per 50 ms of
    // C64 time) would hold it at 50 times real time, so from this speed on the loop
    // does not wait at all. The menu's and the console's speeds stay below it.
    static constexpr double WarpSpeed = 999.0;

    explicit SystemClock(PlaybackRecorder* recorder, RunStatusWord* runStatus = &ProcessRunStatus());
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    // Starts the emulation thread (once). The loop runs until Stop, the cycle limit
    // or a test result.
    void Start();
    // Clears the running flag: the loop ends after the current cycle. Also lets a
    // parked loop and systems waiting at their pause gates go.
    void Stop();
    // Waits for the emulation thread to end.
    void Join();
    // Waits until the emulation thread has ended or the time is up; true when it has
    // ended (or never ran). Lets an owner that has other work wake at once on the end.
    bool WaitForThreadEnd(std::chrono::milliseconds timeout);
    bool IsRunning() const { return running_.load(std::memory_order_relaxed); }
    bool IsThreadAlive() const { return threadAlive_.load(std::memory_order_acquire); }

    // Runs the loop on the calling thread instead of a thread of its own (tests,
    // benchmarks and headless runs that want the caller's thread).
    void Run();
    // Runs `count` cycles on the calling thread from the current cycle, with the
    // recorder's step and the stop conditions but without pacing (tests and tools).
    // Only while no emulation thread runs, or while it is parked by Pause. Returns
    // the cycles run (fewer when a stop condition ended the run).
    uint64_t RunCycles(uint64_t count);

    void AttachSystem(SystemBase* system, int32_t slot);
    void DetachSystem(int32_t slot);
    bool IsAttached(const SystemBase* system) const;
    SystemBase* GetSystem(int32_t slot) const;

    uint64_t GetCycle() const { return cycle_.load(std::memory_order_relaxed); }
    float GetSpeed() const { return static_cast<float>(speed_.load(std::memory_order_relaxed)); }
    void SetSpeed(float speed);
    // How often the loop has waited for the timer since the clock was made.
    uint64_t GetTimerWaits() const { return timerWaits_.load(std::memory_order_relaxed); }

    // Parks the loop between two cycles and returns once it is parked; returns at
    // once when the emulation thread is not running. False when the loop ended
    // instead of parking. A system that the debugger holds at its pause gate is not
    // stepped to reach the parking place: the loop is kept at that gate instead (in
    // the middle of that cycle), and steps or releases sent meanwhile wait for Resume.
    // Called on the emulation thread itself it returns true at once.
    bool Pause();
    void Resume();
    bool IsPaused() const { return paused_.load(std::memory_order_acquire); }
    // How often the loop has stopped at its parking place (set by the loop itself when
    // it gets there, so that a test knows it has gone as far as it will go).
    uint64_t GetParkings() const { return parkings_.load(std::memory_order_acquire); }

    // A counted Pause for threads that work on the machine at the same time (the
    // consoles): the first Hold pauses, the last Release resumes, unless the clock
    // was paused by someone else before. On the emulation thread both do nothing.
    void Hold();
    void Release();
    // True on the thread that runs the loop (Start's thread, or Run's and RunCycles'
    // caller while they run).
    bool IsEmulationThread() const
    {
        return loopThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // When the cycle counter reaches it the C64's trace context is paused; 0 = none.
    void SetPauseAtCycle(uint64_t cycle)
    {
        pauseAtCycle_.store(cycle, std::memory_order_relaxed);
        breakBatch();
    }
    uint64_t GetPauseAtCycle() const { return pauseAtCycle_.load(std::memory_order_relaxed); }
    // The loop parks, as for Pause, when the counter reaches it, before that cycle
    // runs; whoever set it resumes with Resume. Once only; 0 = none. Work done while
    // parked there starts at the same emulated cycle on every run.
    void ParkAtCycle(uint64_t cycle)
    {
        parkAtCycle_.store(cycle, std::memory_order_relaxed);
        breakBatch();
    }
    // The emulation stops when the counter reaches it; 0 = none.
    void SetCycleLimit(uint64_t limit)
    {
        cycleLimit_.store(limit, std::memory_order_relaxed);
        breakBatch();
    }
    uint64_t GetCycleLimit() const { return cycleLimit_.load(std::memory_order_relaxed); }

    // PAL or NTSC pacing (49262 or 51136 cycles between two timer waits).
    void SetNTSC(bool ntsc);
    bool IsNTSC() const { return isNTSC_; }
    int32_t GetCorrectionCycleCount() const { return correctionCycles_.load(std::memory_order_relaxed); }

    // Restores every attached system from the keyframe at the recorder's read position.
    void RestoreKeyframe();

    void addInfoCallback(IInfoCallback* listener) { info_.add(listener); }
    void removeInfoCallback(IInfoCallback* listener) { info_.remove(listener); }
    RunStatusWord& GetRunStatus() { return *runStatus_; }

    // Keys "Cycles", "Speed", "IsNTSC", "CorrectionCycleCount"; loading only sets the
    // fields. A speed that is not above 0 and at most MaxSpeed is refused (false,
    // nothing set).
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;

    // Timer period in milliseconds for a speed factor: 50 / speed, at least 1.
    static int32_t PeriodMilliseconds(double speed);
    // The one-byte speed value of info id 6: 255 above 2.55, else speed x 100.
    static uint8_t SpeedInfoValue(double speed);

private:
    using Clock = std::chrono::steady_clock;

    static bool isUnpaced(double speed) { return speed >= WarpSpeed; }

    void armTimer(double speed);
    void startTimer(double speed);
    void waitForTimer();
    void loop();
    void parkIfRequested();
    void clockSlot(int32_t slot, uint64_t cycle);
    void clockSystems(uint64_t cycle);
    [[gnu::always_inline]] uint64_t clockSome(uint64_t& cycle, uint64_t wanted);
    [[gnu::noinline]] uint64_t clockBatch(SystemBase* c64, uint64_t& cycle, uint64_t wanted);
    uint64_t batchLength(uint64_t cycle, uint64_t wanted);
    // Ends a batch after its current cycle, so that the loop sees what changed
    // between cycles (after the change itself is stored).
    void breakBatch() { batchLink_.raise(); }
    // The batch's word reached from the clock and the recorder while it runs.
    void connectBatch(BatchBreak* word);
    void finishCycle(uint64_t& cycle);
    [[gnu::cold]] void stopConditions(uint64_t cycle, uint32_t status, uint64_t pauseAt, uint64_t limit);
    void recorderStep(uint64_t cycle);
    void writeKeyframe(uint64_t cycle, bool requested);
    void seekStep();
    void replayStep(uint64_t cycle);
    void reachTarget();

    PlaybackRecorder* recorder_;
    RunStatusWord* runStatus_;
    InfoDispatcher info_;
    std::atomic<uint64_t> cycle_{0};
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> threadAlive_{false};
    std::array<std::atomic<SystemBase*>, SlotCount> systems_{};
    std::atomic<double> speed_{1.0};
    float resumeSpeed_ = 1.0f;  // the speed to return to after a seek
    bool isNTSC_ = false;
    std::atomic<int32_t> correctionCycles_{PalCorrectionCycles};
    std::atomic<uint64_t> pauseAtCycle_{0};
    std::atomic<uint64_t> parkAtCycle_{0};
    std::atomic<uint64_t> cycleLimit_{0};
    BatchBreakLink batchLink_{BatchBreak::ForClock};

    // The waitable timer: an absolute deadline that advances by one period per
    // wait, so pacing does not drift; missed periods are dropped, not caught up.
    std::mutex timerLock_;
    Clock::time_point deadline_{};
    Clock::duration period_{std::chrono::milliseconds(50)};
    std::atomic<uint64_t> timerWaits_{0};

    std::atomic<bool> pauseRequest_{false};
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> parkings_{0};
    std::mutex parkLock_;
    std::condition_variable parkSignal_;
    SystemTrace* heldGate_ = nullptr;  // the gate Pause keeps the loop at, under parkLock_
    std::atomic<std::thread::id> loopThread_{};
    std::atomic<std::thread::id> runThread_{};  // the loop's thread only (not RunCycles' caller)

    std::mutex holdLock_;  // taken before parkLock_
    int32_t holdCount_ = 0;
    bool holdPaused_ = false;  // the first Hold paused the clock
};
