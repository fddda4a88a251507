#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

static size_t entriesIn(const std::filesystem::path& dir)
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// A save never turns a FIFO, a device or a folder into a regular file (as root it would
// replace /dev/full with one): refused, errno says why, and the target stays as it was.
TEST(Files, AtomicWriteRefusesWhatIsNotARegularFile)
{
    namespace fs = std::filesystem;
    const auto dir = zarn::test::scratchDir();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    const struct {
        const char* name;
        int error;
        const char* says;
    } cases[] = {
        {"fifo", EINVAL, "is not a regular file"},
        {"folder", EISDIR, "is a folder"},
        {"link-to-fifo", EINVAL, "is not a regular file"},  // the link is followed to the FIFO
    };
    for (const auto& c : cases) {
        std::string error;
        errno = 0;
        EXPECT_FALSE(WriteFileAtomic(dir / c.name, std::string_view("data"), &error)) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "folder")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link-to-fifo")));
    EXPECT_EQ(entriesIn(dir), 3u);  // no temporary file left
}

// A save killed before its rename leaves its temporary file; the next save of the same
// file removes it. One that a save in progress holds, and other hidden files, stay.
TEST(Files, AtomicWriteRemovesTemporaryFilesLeftByAnEarlierSave)
{
    namespace fs = std::filesystem;
    const auto dir = zarn::test::scratchDir();
    for (const char* name : {".snap.zarn.zarn-AbC123", ".snap.zarn.zarn-Held01", ".snap.zarn.backup",
                             ".other.zarn.zarn-XyZ789"})
        ASSERT_TRUE(WriteFileAtomic(dir / name, std::string_view("partial")));
    const int held = open((dir / ".snap.zarn.zarn-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    ASSERT_TRUE(WriteFileAtomic(dir / "snap.zarn", std::string_view("state")));
    EXPECT_FALSE(fs::exists(dir / ".snap.zarn.zarn-AbC123"));
    EXPECT_TRUE(fs::exists(dir / ".snap.zarn.zarn-Held01"));
    EXPECT_TRUE(fs::exists(dir / ".snap.zarn.backup"));
    EXPECT_TRUE(fs::exists(dir / ".other.zarn.zarn-XyZ789"));
    close(held);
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
