// The application log's file: written to a regular file only; a program that could
// not open it runs without a log to its end; and a second program in the same folder
// leaves the log another running program holds whole and writes one of its own name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { folder_ = zarn::test::scratchDir(); }
    void TearDown() override
    {
        if (reader_ >= 0)
            close(reader_);
        SetLogFilePath(DefaultLogFilePath);
    }
    std::filesystem::path folder_;
    int reader_ = -1;  // the reading end of a FIFO
};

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

// When the name of its own cannot be written either, the program says which name it
// refused and runs without a log to its end: once the other program has ended, its
// log is still left whole.
TEST_F(LogInUse, ASecondProgramThatCannotWriteItsOwnNameNamesItAndLeavesTheOtherLogWhole)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    const std::filesystem::path held = folder / "ZARN.log";
    std::FILE* other = zarn::platform::OpenExclusiveForWriting(held.string(), nullptr);
    ASSERT_NE(other, nullptr);
    std::fputs("the other program's entry\n", other);
    std::fflush(other);
    std::filesystem::create_symlink(folder / "elsewhere.txt", folder / "ZARN-2.log");

    SetLogFilePath(held.string());
    std::string why, refused;
    EXPECT_EQ(OpenLogFile(&why, &refused), "");
    EXPECT_EQ(refused, (folder / "ZARN-2.log").string());
    EXPECT_EQ(why, "it is a symbolic link");
    LogText("Test", "while the other runs\n");
    std::fclose(other);
    LogText("Test", "after the other ended\n");

    EXPECT_EQ(ReadFile(held), "the other program's entry\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.txt"));
}

// Whatever the name leads to is left as it is, and the one line that says so names
// the file and why. A FIFO that someone reads and a device open for writing like a
// file: only the file's type keeps the log out of them.
TEST_F(LogFile, ALogThatIsNoRegularFileIsRefusedWithItsNameAndWhy)
{
    const std::filesystem::path log = folder_ / "ZARN.log";
    const std::filesystem::path kept = folder_ / "kept.txt";
    const struct Case {
        const char* name;
        std::function<std::string()> make;  // the log's name
        std::string why;
    } cases[] = {
        {"a FIFO with a reader",
         [&] {
             EXPECT_EQ(mkfifo(log.c_str(), 0644), 0);
             reader_ = open(log.c_str(), O_RDONLY | O_NONBLOCK);
             EXPECT_GE(reader_, 0);
             return log.string();
         },
         "it is not a regular file"},
        {"a FIFO without one",
         [&] {
             EXPECT_EQ(mkfifo(log.c_str(), 0644), 0);
             return log.string();
         },
         "it is not a regular file"},
        {"a device", [] { return std::string("/dev/null"); }, "it is not a regular file"},
        {"a folder",
         [&] {
             std::filesystem::create_directories(log);
             return log.string();
         },
         "it is a folder"},
        {"a link to a file",
         [&] {
             std::ofstream(kept, std::ios::binary) << "not the log's";
             std::filesystem::create_symlink(kept, log);
             return log.string();
         },
         "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log);
        const std::string name = c.make();
        SetLogFilePath(name);
        std::string why, refused;
        EXPECT_EQ(OpenLogFile(&why, &refused), "");
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(refused, name);
        LogText("Test", "an entry\n");
        if (reader_ >= 0) {
            char byte = 0;
            EXPECT_LE(read(reader_, &byte, 1), 0) << "nothing reached the reader";
            close(reader_);
            reader_ = -1;
        }
        SetLogFilePath(DefaultLogFilePath);
    }
    EXPECT_EQ(ReadFile(kept), "not the log's");
}

// Once the log could not be opened, no later entry opens it: by then the name may be
// a log that another program wrote, and opening empties it.
TEST_F(LogFile, AProgramWithoutALogStaysWithoutOne)
{
    const std::filesystem::path log = folder_ / "ZARN.log";
    std::filesystem::create_directories(log);
    SetLogFilePath(log.string());
    EXPECT_EQ(OpenLogFile(), "");
    LogText("Test", "lost\n");

    std::filesystem::remove(log);
    std::ofstream(log, std::ios::binary) << "another program's log\n";
    LogText("Test", "still lost\n");
    EXPECT_EQ(OpenLogFile(), "");
    LogText("Test", "and this\n");
    EXPECT_EQ(ReadFile(log), "another program's log\n");
}

// A rotation whose name is no longer its file's (the file was moved away and another
// program took the name) or that cannot move the file aside leaves this program
// without a log: the other program's log stays where and as it is, and no other name
// is taken (ZARN-2.log is the log of a program that ended).
TEST_F(LogInUse, ARotationThatLostItsNameLeavesTheProgramWithoutALog)
{
    const struct Case {
        const char* name;
        bool taken;  // another program took the name; else ZARN.log.1 is in the way
    } cases[] = {{"the name taken by another program", true}, {"the full file cannot move aside", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = zarn::test::scratchDir();
        const std::filesystem::path log = folder / "ZARN.log";
        std::ofstream(folder / "ZARN-2.log", std::ios::binary) << "an ended program's log\n";
        if (!c.taken) {
            std::filesystem::create_directories(folder / "ZARN.log.1");
            std::ofstream(folder / "ZARN.log.1" / "kept.txt") << "in the way";
        }
        SetLogFilePath(log.string());
        ASSERT_EQ(OpenLogFile(), log.string());
        SetLogSizeLimit(4096);
        LogText("Test", "mine\n");
        std::FILE* other = nullptr;
        if (c.taken) {
            std::filesystem::rename(log, folder / "moved.log");
            other = zarn::platform::OpenExclusiveForWriting(log.string(), nullptr);
            ASSERT_NE(other, nullptr);
            std::fputs("the other program's entry\n", other);
            std::fflush(other);
        }
        for (int i = 0; i < 200; ++i)
            LogFormat("Test", "entry %d\n", i);
        EXPECT_EQ(OpenLogFile(), "") << "without a log to its end";
        LogText("Test", "lost\n");

        EXPECT_EQ(ReadFile(folder / "ZARN-2.log"), "an ended program's log\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "ZARN-3.log"));
        if (c.taken) {
            EXPECT_EQ(ReadFile(log), "the other program's entry\n");
            EXPECT_FALSE(std::filesystem::exists(folder / "ZARN.log.1"));
            EXPECT_NE(ReadFile(folder / "moved.log").find("Test: mine\n"), std::string::npos);
            std::fclose(other);
        } else {
            EXPECT_EQ(ReadFile(log).find("lost"), std::string::npos);
            EXPECT_NE(ReadFile(log).find("Test: mine\n"), std::string::npos) << "the full file is not emptied";
        }
        SetLogSizeLimit(DefaultLogSizeLimit);
    }
}
