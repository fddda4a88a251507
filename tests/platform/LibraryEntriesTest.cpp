// Libraries opened at run time: what is said when the library or one of its entry
// points is missing, which the window, sound and text layers report as their failure.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/LibraryEntries.h"

using zarn::platform::LibraryEntries;

TEST(LibraryEntries, AMissingLibraryOrEntryPointIsNamedAndLeavesTheEntryEmpty)
{
    struct Case {
        const char* soname;
        const char* name;
        bool open;
        const char* problem;  // part of the reason, "" for none
    };
    const Case cases[] = {
        {"libc.so.6", "strlen", true, ""},
        {"libc.so.6", "zarn_no_such_function", true, "no entry point zarn_no_such_function"},
        {"libzarn-no-such-library.so.9", "strlen", false, "libzarn-no-such-library.so.9"},
    };
    for (const Case& c : cases) {
        LibraryEntries entries(c.soname);
        size_t (*entry)(const char*) = [](const char*) -> size_t { return 0; };  // cleared when missing
        entries.Bind(entry, c.name);
        EXPECT_EQ(entries.IsOpen(), c.open) << c.soname;
        EXPECT_EQ(entry != nullptr, *c.problem == '\0') << c.name;
        if (*c.problem == '\0') {
            EXPECT_TRUE(entries.Problem().empty()) << entries.Problem();
        } else {
            EXPECT_NE(entries.Problem().find(c.problem), std::string::npos) << entries.Problem();
        }
    }
}
