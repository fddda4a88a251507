// The output queue's writer thread against pipes: order, dropping and counting when
// nobody reads, the note about the gap, and closing while the reader is gone or
// stuck. Also the interruptible line reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "platform/LineInput.h"
#include "platform/OutputQueue.h"

namespace {

using namespace std::chrono_literals;
using zarn::platform::LineInput;
using zarn::platform::OutputQueue;

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void closeEnd(int i)
    {
        close(fd[i]);
        fd[i] = -1;
    }
    std::string readAll()
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    int fd[2] = {-1, -1};
};

TEST(OutputQueueThreads, KeepsTheOrderOfWaitingAndNonWaitingTexts)
{
    Pipe p;
    {
        OutputQueue queue(p.fd[1]);
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(i % 2 ? queue.Post(std::to_string(i) + "\n") : queue.PostWait(std::to_string(i) + "\n"));
        queue.Close(300s);
        EXPECT_EQ(queue.GetDropped(), 0u);
        EXPECT_FALSE(queue.Post("late\n"));  // closed: dropped
    }
    p.closeEnd(1);
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(p.readAll(), expected);
}

TEST(OutputQueueThreads, DropsAndCountsWhenNobodyReadsAndSaysSoLater)
{
    Pipe p;
    const std::string fill(static_cast<size_t>(fcntl(p.fd[1], F_GETPIPE_SZ)), '-');
    ASSERT_EQ(write(p.fd[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));  // the reader stalls
    OutputQueue queue(p.fd[1], 8 * 1024);
    const std::string line(100, 'x');
    uint64_t accepted = 0;
    for (int i = 0; i < 5000; ++i)
        accepted += queue.Post(line + "\n") ? 1 : 0;  // never blocks
    EXPECT_GT(queue.GetDropped(), 0u);
    EXPECT_EQ(accepted + queue.GetDropped(), 5000u);
    // A waiting post gives up when it is cancelled.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(queue.PostWait(line + "\n", &cancel));
    EXPECT_FALSE(queue.Flush(50ms));

    // Once the reader drains the pipe the gap is announced before the next text.
    std::thread reader([&] {
        char buffer[4096];
        std::string all;
        ssize_t n;
        while ((n = read(p.fd[0], buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<size_t>(n));
            if (all.find("end\n") != std::string::npos)
                break;
        }
        EXPECT_NE(all.find("*** output too slow: "), std::string::npos);
        EXPECT_EQ(all.substr(all.size() - 4), "end\n");
    });
    EXPECT_TRUE(queue.PostWait("end\n"));
    EXPECT_TRUE(queue.Flush(300s));
    reader.join();
}

TEST(OutputQueueThreads, CloseEndsTheWriterWhenTheReaderIsStuckOrGone)
{
    Pipe stuck;
    {
        OutputQueue queue(stuck.fd[1], 1 << 20);
        for (int i = 0; i < 2000; ++i)
            queue.Post(std::string(200, 'y') + "\n");
        // Gives up after its 100 ms: the bound leaves a loaded machine room and still
        // catches a close that waits for the reader.
        const auto start = std::chrono::steady_clock::now();
        queue.Close(100ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
    Pipe gone;
    gone.closeEnd(0);
    OutputQueue queue(gone.fd[1]);
    EXPECT_TRUE(queue.PostWait("nobody\n"));  // no SIGPIPE ends the program
    EXPECT_TRUE(queue.Flush(300s));
    EXPECT_EQ(queue.GetWritten(), 0u);
}

// The flush limit is for a reader that takes nothing, not for the whole flush: a
// reader that keeps taking a little at a time (or a writer slow to run on a busy
// machine) gets everything, however long that takes in all. The reader here takes
// 4 KB every 50 ms, so the flush of a megabyte (less the pipe's 64 KB) takes at least
// 12 s, longer than the limit whatever the machine's speed, while each pause is 160
// times shorter than it.
TEST(OutputQueueThreads, FlushWaitsForAReaderThatKeepsReading)
{
    constexpr auto Limit = 8s;
    Pipe p;
    std::string all;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(p.fd[0], buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(50ms);
        }
    });
    {
        OutputQueue queue(p.fd[1]);
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(queue.PostWait(std::string(64 * 1024, static_cast<char>('a' + i))));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(queue.Flush(Limit));
        EXPECT_GT(std::chrono::steady_clock::now() - start, Limit) << "the flush did not outlast its limit";
        queue.Close(Limit);
    }
    p.closeEnd(1);
    reader.join();
    ASSERT_EQ(all.size(), 16u * 64 * 1024);
    EXPECT_EQ(all.back(), 'p');
}

TEST(OutputQueueThreads, LineStreamPostsWholeLines)
{
    Pipe p;
    {
        OutputQueue queue(p.fd[1]);
        FILE* stream = queue.OpenLineStream();
        ASSERT_NE(stream, nullptr);
        fprintf(stream, "C64: %s", "part");
        fprintf(stream, " two\n%s", std::string(3000, 'z').c_str());
        fputc('\n', stream);
        fputs("rest", stream);
        fclose(stream);
        queue.Close(300s);
    }
    p.closeEnd(1);
    EXPECT_EQ(p.readAll(), "C64: part two\n" + std::string(3000, 'z') + "\nrest");
}

TEST(LineInputThreads, LinesCrLfAndTheEnd)
{
    Pipe p;
    const std::string text = "one\r\ntwo\n\nthree";
    ASSERT_EQ(write(p.fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    p.closeEnd(1);
    LineInput input(p.fd[0]);
    std::string line;
    const char* expected[] = {"one", "two", "", "three"};
    for (const char* e : expected) {
        ASSERT_EQ(input.ReadLine(line), LineInput::Result::Line);
        EXPECT_EQ(line, e);
    }
    EXPECT_EQ(input.ReadLine(line), LineInput::Result::EndOfInput);
}

TEST(LineInputThreads, InterruptEndsAWaitingRead)
{
    Pipe p;
    LineInput input(p.fd[0]);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        input.Interrupt();
    });
    std::string line;
    EXPECT_EQ(input.ReadLine(line), LineInput::Result::Interrupted);
    stopper.join();
    EXPECT_EQ(input.ReadLine(line), LineInput::Result::Interrupted);
}

}  // namespace
