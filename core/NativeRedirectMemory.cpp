/*
 * Switches a memory window between targets by copying the new target's range, size and writeable
 * flag into the window's own fields, while reads and writes are forwarded through the stored
 * pointer.
 */
#include "core/NativeRedirectMemory.h"

NativeRedirectMemory::NativeRedirectMemory(const char* name, SystemTrace* trace) : NativeMemory(nullptr, name)
{
    // No cells of its own: every access goes to the target.
    name_.Set(name ? name : "Redirect");
    trace_ = trace;
    start_ = 0;
    end_ = 0;
}

void NativeRedirectMemory::setTarget(NativeMemory* target)
{
    // Setting the current target again changes nothing: the copied range is not refreshed and the
    // write callback stays.
    if (target == target_)
        return;
    target_ = target;
    if (target) {
        start_ = target->getStart();
        end_ = target->getEnd();
        size_ = target->getSize();
        // The flag is asked for the target's first address only and then stands for the whole
        // window.
        writeable_ = target->isWriteable(start_);
    } else {
        size_ = 0;
        start_ = 0;
        end_ = 0;
    }
    setWriteCallback(nullptr);
}
