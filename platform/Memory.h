// The process's own memory: what it holds resident, and giving freed heap pages back
// to the system after a large release.
#pragma once

#include <cstddef>

namespace zarn::platform {

// The resident set in bytes (VmRSS), or 0 when it cannot be read.
size_t ResidentBytes();

// Returns the heap's free pages to the system (and, in a sanitizer build, empties the
// allocator's quarantine first, which would otherwise hold them). Costly: call it after
// a large release, never per frame.
void TrimHeap();

}  // namespace zarn::platform
