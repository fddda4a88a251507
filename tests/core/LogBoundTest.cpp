// The application log cannot grow without bound: repeated entries are counted, and a
// full file moves aside for a fresh one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Log.h"

namespace {

// The entries of a log file without their time prefix ("module: text").
std::vector<std::string> Entries(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        std::string rest = space == std::string::npos ? line : line.substr(space + 1);
        rest.erase(0, rest.find_first_not_of(' '));
        entries.push_back(rest);
    }
    return entries;
}

class LogBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = zarn::test::scratchDir() / "ZARN.log";
        SetLogFilePath(path_.string());
    }
    void TearDown() override
    {
        SetLogSizeLimit(DefaultLogSizeLimit);
        SetLogFilePath("ZARN.log");
    }
    std::filesystem::path path_;
};

}  // namespace

TEST_F(LogBound, RepeatedEntriesAreFoldedIntoACount)
{
    for (int i = 0; i < 500; ++i)
        LogText("VoxelManager", "Model[3] not found\n");
    LogText("Script", "Model[3] not found\n");  // same text, other module: an entry of its own
    LogText("Script", "Model[3] not found\n");
    LogText("Script", "other\n");
    LogText("Script", "other\n");
    SetLogFilePath("ZARN.log");  // closing writes the count still open

    const std::vector<std::string> expected = {
        "VoxelManager: Model[3] not found",      "VoxelManager: last message repeated 499 times",
        "Script: Model[3] not found",            "Script: last message repeated 1 times",
        "Script: other",                         "Script: last message repeated 1 times",
    };
    EXPECT_EQ(Entries(path_), expected);
}

TEST_F(LogBound, AFloodOfDifferentLinesRotatesAndStaysUnderTheLimit)
{
    constexpr uint64_t Limit = 64 * 1024;
    SetLogSizeLimit(Limit);
    LogText("Startup", "first entry\n");
    for (int i = 0; i < 20000; ++i)
        LogFormat("Script", "line %d\n", i);
    const std::filesystem::path rotated = RotatedLogFilePath();
    ASSERT_EQ(rotated, path_.string() + ".1");
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_LE(std::filesystem::file_size(path_), Limit);
    EXPECT_LE(std::filesystem::file_size(rotated), Limit);
    EXPECT_GT(std::filesystem::file_size(rotated), Limit / 2) << "the moved file was full";
    EXPECT_EQ(Entries(path_).back(), "Script: line 19999") << "the newest entries are in ZARN.log";
}

// The limit is the largest size a file may reach: an entry that ends exactly at it
// stays in the file, one that would end a byte past it begins a fresh one.
TEST_F(LogBound, AnEntryEndingExactlyAtTheLimitStaysInTheFile)
{
    const struct {
        uint64_t overLimit;
        bool rotates;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overLimit);
        SetUp();
        SetLogSizeLimit(DefaultLogSizeLimit);
        LogText("Startup", "first entry\n");
        // Every entry's prefix has the length of the first's (the time in
        // milliseconds does not gain a digit within a test).
        const uint64_t first = std::filesystem::file_size(path_);
        const uint64_t prefix = first - std::string("first entry\n").size();
        const std::string text = std::string(100, 'x') + "\n";
        SetLogSizeLimit(first + prefix + text.size() - c.overLimit);
        LogText("Startup", text.c_str());
        SetLogFilePath("ZARN.log");  // closed, so that a rotated file is whole
        EXPECT_EQ(std::filesystem::exists(path_.string() + ".1"), c.rotates);
        EXPECT_EQ(Entries(path_).size(), c.rotates ? 1u : 2u);
    }
}
