// Scheduling weight of the calling thread (POSIX nice value of the thread).
#pragma once

#include <cstdint>

namespace zarn::platform {

// Makes the calling thread, and the threads it starts from now on, yield to the
// others when the processors are busy (nice value `niceness`, 0..19). False when
// the system refuses.
bool LowerThreadPriority(int32_t niceness);

}  // namespace zarn::platform
