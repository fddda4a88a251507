// OutputQueue: text for a terminal, pipe or file, written by a thread of its own.
//
// Whoever must never block on a slow reader (the emulation thread with its trace
// lines, breakpoint actions and notices) posts and goes on: when the queue is full
// the text is dropped and counted. Whoever may wait (a command's output on the
// console thread) waits for room. The writer polls the descriptor before every
// write of at most one pipe buffer, so it never sits in a write that cannot finish
// and Close always ends it, even when nobody reads the other end.
//
// Texts keep their order; a text is written whole or not at all (a text the writer
// has taken may be cut short only when the reader goes away or the queue closes).
// After a run of dropped texts one line says how many went missing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zarn::platform {

class OutputQueue {
public:
    static constexpr size_t DefaultCapacity = 1u << 20;  // bytes waiting at most

    // Writes to `fd` (not closed by the queue) from a thread started here.
    explicit OutputQueue(int fd, size_t capacity = DefaultCapacity);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Never waits: false (text dropped and counted) when it does not fit or the
    // queue is closed.
    bool Post(std::string text);
    // Waits for room until the queue closes, `cancel` (when given) turns true or the
    // limit runs out; false when the text was dropped then.
    bool PostWait(std::string text, const std::atomic<bool>* cancel = nullptr,
                  std::chrono::milliseconds limit = std::chrono::milliseconds::max());
    // Waits until everything posted so far is written; false once the reader has
    // taken nothing for `limit`. A writer that is only slow to run (a busy machine)
    // is waited for: the last lines of a program must not be lost to the load.
    bool Flush(std::chrono::milliseconds limit);
    // Flushes within the limit, then ends the writer; later posts are dropped.
    void Close(std::chrono::milliseconds flushLimit);

    uint64_t GetDropped() const { return dropped_.load(std::memory_order_relaxed); }
    uint64_t GetWritten() const { return written_.load(std::memory_order_relaxed); }
    bool IsTerminal() const { return terminal_; }
    int GetDescriptor() const { return fd_; }

    // A stdio stream whose every complete line (and what is left at fclose) is
    // posted without waiting. The caller closes it with fclose before the queue goes.
    FILE* OpenLineStream();

private:
    void run();
    void enqueueLocked(std::string text);
    bool writeAll(const std::string& text);
    void takeDropNote();

    const int fd_;
    const size_t capacity_;
    const bool terminal_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> texts_;
    size_t queuedBytes_ = 0;
    uint64_t posted_ = 0;   // texts accepted, under lock_
    uint64_t finished_ = 0;  // texts written or given up, under lock_
    bool closing_ = false;
    bool writerIdle_ = false;  // the writer waits for texts
    uint64_t droppedNoted_ = 0;
    std::atomic<bool> stop_{false};
    // Since when (steady clock, ns) the descriptor has had no room for the writer; 0
    // while the reader takes what is written.
    std::atomic<int64_t> blockedSince_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> written_{0};
    std::thread writer_;
};

// The ANSI select-graphic-rendition sequence of a 16-colour index (0-7 normal, 8-15
// bright; 7 and anything outside 0..15 is the terminal's own normal colour).
std::string AnsiColour(int32_t colour);

}  // namespace zarn::platform
