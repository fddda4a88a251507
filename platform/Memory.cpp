/*
 * Reads the process's resident size from the proc file system and asks the active allocator to
 * release free memory.
 */
#include "platform/Memory.h"

#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_SANITIZED_ALLOCATOR 1
#endif
#if defined(ZARN_SANITIZED_ALLOCATOR)
#include <sanitizer/allocator_interface.h>
#endif

namespace zarn::platform {

size_t ResidentBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    size_t kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%zu", &kilobytes);
            break;
        }
    std::fclose(status);
    // "VmRSS: 2048 kB" gives 2097152 bytes; without such a line the result is 0.
    return kilobytes * 1024;
}

void TrimHeap()
{
#if defined(ZARN_SANITIZED_ALLOCATOR)
    // Tested before glibc, since a sanitized build on glibc defines both macros but allocates
    // through the sanitizer.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zarn::platform
