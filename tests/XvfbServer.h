// A private X server for the tests that open windows: Xvfb on a display number of its
// own (chosen by the server through -displayfd), 1280 x 1024 x 24 with Mesa's software
// OpenGL, started on first use and ended when the test program ends. DISPLAY points
// at it after each request (ZARN_REQUIRE_DISPLAY), also for the programs that tests
// start. A developer's own desktop is never used, so window tests run the same under
// ctest and in CI.
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace zarn::test {

// The display name (":N") of the test program's Xvfb, started on the first call;
// empty with `reason` set when Xvfb cannot be started.
std::string XvfbDisplay(std::string* reason = nullptr);

// An X server of one test's own, for what the shared one cannot show: a screen of
// another size, or the server as a user starts it, which resets whenever its last
// client leaves (the shared one never resets). It ends with the object. DISPLAY is
// left alone: the test hands display() to what it starts.
class PrivateXvfb {
public:
    struct Options {
        int32_t width = 1280;
        int32_t height = 1024;
        bool resets = false;            // reset when the last client leaves, as by default
        std::filesystem::path audit;    // not empty: the server's log of client connections
    };
    explicit PrivateXvfb(const Options& options);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", empty with reason() set when the server could not be started.
    const std::string& display() const { return display_; }
    const std::string& reason() const { return reason_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string reason_;
};

// A display name (":N") that no X server on this machine answers to.
std::string UnusedDisplay();

}  // namespace zarn::test

// Skips the running test with the reason when no private X server can be started.
#define ZARN_REQUIRE_DISPLAY()                                                 \
    do {                                                                       \
        std::string zarnDisplayReason;                                         \
        if (::zarn::test::XvfbDisplay(&zarnDisplayReason).empty())             \
            GTEST_SKIP() << "no X server for window tests: " << zarnDisplayReason; \
    } while (false)
