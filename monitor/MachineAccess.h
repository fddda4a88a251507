// MachineAccess: for its scope the emulation thread does not run the machine, so a
// console command may read and change memory and chips from its own thread. The
// clock is held (SystemClock::Hold: parked between cycles, or kept at the pause gate
// of a system the debugger holds, never stepped); on the emulation thread itself
// nothing needs to be held. Scopes nest, also across threads.
#pragma once

class SystemClock;

class MachineAccess {
public:
    explicit MachineAccess(SystemClock* clock);
    ~MachineAccess();
    MachineAccess(const MachineAccess&) = delete;
    MachineAccess& operator=(const MachineAccess&) = delete;

    // True while the calling thread is inside a scope: the machine cannot run
    // until it leaves, so waiting for the machine there would wait for nothing.
    static bool HeldByThisThread();

private:
    SystemClock* clock_;
};
