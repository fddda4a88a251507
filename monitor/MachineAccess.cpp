/*
 * Counts each thread's open scopes, even those with a null clock, and holds the clock from
 * constructor to destructor.
 */
#include "monitor/MachineAccess.h"

#include "core/SystemClock.h"

namespace {

thread_local int accessDepth = 0;

}  // namespace

MachineAccess::MachineAccess(SystemClock* clock) : clock_(clock)
{
    ++accessDepth;
    if (clock_)
        clock_->Hold();
}

MachineAccess::~MachineAccess()
{
    if (clock_)
        clock_->Release();
    --accessDepth;
}

bool MachineAccess::HeldByThisThread()
{
    return accessDepth > 0;
}
