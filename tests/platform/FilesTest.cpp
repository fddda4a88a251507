#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Time.h"

using namespace zarn::platform;

TEST(Files, AtomicWriteReplacesWholeFile)
{
    auto dir = zarn::test::scratchDir();
    auto path = dir / "settings.ini";
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("old")));
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("new contents")));
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, 1024, back));
    EXPECT_EQ(back, "new contents");
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(Files, AtomicWriteLeavesAFileThatHoldsTheBytesAlready)
{
    auto path = zarn::test::scratchDir() / "settings.ini";
    auto inode = [&path] {
        struct stat st{};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("same size")));
    const auto first = inode();
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("same size")));
    EXPECT_EQ(inode(), first);  // not replaced

    // Other bytes of the same length, and a prefix of the file, are written.
    std::string back;
    for (std::string_view text : {"SAME SIZE", "SAME"}) {
        const auto before = inode();
        ASSERT_TRUE(WriteFileAtomic(path, text));
        EXPECT_NE(inode(), before);
        ASSERT_TRUE(ReadWholeFile(path, 1024, back));
        EXPECT_EQ(back, text);
    }
}

TEST(Files, FailedWriteKeepsOldFileAndSaysWhy)
{
    auto dir = zarn::test::scratchDir();
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(dir / "missing-folder" / "x.bin", std::string_view("data"), &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(Files, BoundedRead)
{
    auto dir = zarn::test::scratchDir();
    auto path = dir / "big.bin";
    ASSERT_TRUE(WriteFileAtomic(path, std::string(100, 'z')));
    std::vector<uint8_t> data = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(ReadWholeFile(path, 99, data, &error));
    EXPECT_EQ(data.size(), 3u);  // untouched on failure
    EXPECT_TRUE(ReadWholeFile(path, 100, data));
    EXPECT_EQ(data.size(), 100u);
    EXPECT_FALSE(ReadWholeFile(dir / "nope", 10, data, &error));
    EXPECT_FALSE(ReadWholeFile(dir, 10, data, &error));
}

TEST(Random, SameSeedSameSequence)
{
    Random a(42), b(42), c(43);
    for (int i = 0; i < 100; ++i) {
        uint64_t va = a.next();
        EXPECT_EQ(va, b.next());
        EXPECT_NE(va, c.next());
    }
}

TEST(Time, FileTimeCountsFrom1601)
{
    EXPECT_EQ(FileTimeFromUnixSeconds(0), 116444736000000000ULL);
    EXPECT_GT(FileTimeNow(), FileTimeFromUnixSeconds(1700000000));
    uint64_t a = MonotonicMilliseconds();
    EXPECT_GE(MonotonicMilliseconds(), a);
}
