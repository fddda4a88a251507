#include "platform/TextLock.h"

#include <cstdint>

namespace zarn::platform {

namespace {

// The font libraries' shared caches, as far as this program sees them.
struct SharedTextState {
    std::recursive_mutex lock;
    // Written on every text call under the lock: the thread sanitizer cannot look into
    // the libraries' caches, but sees this, so a text call made without the lock is
    // reported as the race it would be in there.
    uint64_t calls = 0;
};

SharedTextState& TextState()
{
    // As process-wide as the caches it guards.
    static SharedTextState state;
    return state;
}

}  // namespace

TextLock::TextLock() : lock_(TextState().lock)
{
    ++TextState().calls;
}

}  // namespace zarn::platform
