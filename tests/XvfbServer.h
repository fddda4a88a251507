// A private X server for the tests that open windows: Xvfb on a display number of its
// own (chosen by the server through -displayfd), 1280 x 1024 x 24 with Mesa's software
// OpenGL, started on first use and ended when the test program ends. DISPLAY points
// at it from then on, also for the programs that tests start. A developer's own
// desktop is never used, so window tests run the same under ctest and in CI.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace zarn::test {

// The display name (":N") of the test program's Xvfb, started on the first call;
// empty with `reason` set when Xvfb cannot be started.
std::string XvfbDisplay(std::string* reason = nullptr);

}  // namespace zarn::test

// Skips the running test with the reason when no private X server can be started.
#define ZARN_REQUIRE_DISPLAY()                                                 \
    do {                                                                       \
        std::string zarnDisplayReason;                                         \
        if (::zarn::test::XvfbDisplay(&zarnDisplayReason).empty())             \
            GTEST_SKIP() << "no X server for window tests: " << zarnDisplayReason; \
    } while (false)
