// Shared helpers of the test programs: where the test data lives, scratch folders.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zarn::test {

// The folder with roms/, testdata/ and testprogs/ (set by CMake, ZARN_SHARED_DIR).
std::filesystem::path sharedDir();

// A file below the shared folder, or an empty path when it does not exist.
std::filesystem::path sharedFile(const std::string& relative);

// A fresh, empty scratch folder for the running test, below the build folder.
std::filesystem::path scratchDir();

}  // namespace zarn::test

// Skips the running test with a message when a file of the shared test data is missing.
#define ZARN_REQUIRE_SHARED(path_var, relative)                                          \
    const std::filesystem::path path_var = ::zarn::test::sharedFile(relative);           \
    if (path_var.empty())                                                                \
        GTEST_SKIP() << "test data missing: " << (::zarn::test::sharedDir() / (relative)) \
                     << " (set ZARN_SHARED_DIR)"
