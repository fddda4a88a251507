// The application log of a second program in the same folder: the log another
// running program holds is left whole, and this one writes a log of its own name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "core/Log.h"
#include "platform/ExclusiveFile.h"

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LogInUse : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetLogSizeLimit(DefaultLogSizeLimit);
        SetLogFilePath(DefaultLogFilePath);
    }
};

}  // namespace

// The other program is a second holder in this process: the lock belongs to the open
// file, not to the process.
TEST_F(LogInUse, AnotherProgramsLogIsLeftWholeAndThisOneWritesAndRotatesItsOwn)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    const std::filesystem::path held = folder / "ZARN.log";
    bool inUse = true;
    std::FILE* other = zarn::platform::OpenExclusiveForWriting(held.string(), &inUse);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(inUse);
    std::fputs("the other program's entry\n", other);
    std::fflush(other);

    SetLogFilePath(held.string());
    EXPECT_EQ(OpenLogFile(), (folder / "ZARN-2.log").string());
    SetLogSizeLimit(4096);
    for (int i = 0; i < 200; ++i)
        LogFormat("Test", "entry %d\n", i);
    EXPECT_EQ(RotatedLogFilePath(), (folder / "ZARN-2.log.1").string());
    EXPECT_TRUE(std::filesystem::exists(folder / "ZARN-2.log.1"));
    EXPECT_NE(ReadFile(folder / "ZARN-2.log").find("Test: entry 199\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "ZARN.log.1"));

    std::fputs("its next entry\n", other);
    std::fclose(other);
    EXPECT_EQ(ReadFile(held), "the other program's entry\nits next entry\n");

    // Once the other program has ended, its name is free again.
    SetLogFilePath(held.string());
    EXPECT_EQ(OpenLogFile(), held.string());
    LogText("Test", "mine now\n");
    EXPECT_NE(ReadFile(held).find("Test: mine now\n"), std::string::npos);
    EXPECT_EQ(ReadFile(held).find("the other program's entry"), std::string::npos);
}
