#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarn::platform {

bool LowerThreadPriority(int32_t niceness)
{
    // On Linux the nice value belongs to the thread (its task id), and new threads
    // inherit it from the thread that starts them.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread, niceness) == 0;
}

}  // namespace zarn::platform
