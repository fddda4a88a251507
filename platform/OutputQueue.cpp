#include "platform/OutputQueue.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zarn::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One write never exceeds what a pipe takes in one piece once poll says it has room.
constexpr size_t WriteChunk = 4096;
constexpr int PollMilliseconds = 50;

Clock::time_point deadlineAfter(Clock::time_point start, std::chrono::milliseconds limit)
{
    if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start))
        return Clock::time_point::max();
    return start + limit;
}

Clock::time_point deadlineAfter(std::chrono::milliseconds limit)
{
    return deadlineAfter(Clock::now(), limit);
}

// The cookie of a line stream: what came after the last line end.
struct LineStream {
    OutputQueue* queue;
    std::string partial;
};

ssize_t lineStreamWrite(void* cookie, const char* data, size_t size)
{
    auto* stream = static_cast<LineStream*>(cookie);
    stream->partial.append(data, size);
    size_t start = 0;
    for (size_t end; (end = stream->partial.find('\n', start)) != std::string::npos; start = end + 1)
        stream->queue->Post(stream->partial.substr(start, end + 1 - start));
    stream->partial.erase(0, start);
    return static_cast<ssize_t>(size);
}

int lineStreamClose(void* cookie)
{
    auto* stream = static_cast<LineStream*>(cookie);
    if (!stream->partial.empty())
        stream->queue->Post(std::move(stream->partial));
    delete stream;
    return 0;
}

}  // namespace

OutputQueue::OutputQueue(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity > 0 ? capacity : DefaultCapacity), terminal_(isatty(fd) == 1)
{
    writer_ = std::thread([this] { run(); });
}

OutputQueue::~OutputQueue()
{
    Close(std::chrono::milliseconds(1000));
}

bool OutputQueue::Post(std::string text)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (closing_ || queuedBytes_ + text.size() > capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    enqueueLocked(std::move(text));
    return true;
}

void OutputQueue::enqueueLocked(std::string text)
{
    takeDropNote();
    queuedBytes_ += text.size();
    texts_.push_back(std::move(text));
    ++posted_;
    // A busy writer comes back for the queue by itself: no wake-up per text.
    if (writerIdle_)
        changed_.notify_all();
}

bool OutputQueue::PostWait(std::string text, const std::atomic<bool>* cancel, std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = deadlineAfter(limit);
    std::unique_lock<std::mutex> lock(lock_);
    // A text larger than the whole queue goes in once the queue is empty.
    while (!closing_ && !texts_.empty() && queuedBytes_ + text.size() > capacity_) {
        if ((cancel && cancel->load()) || Clock::now() >= deadline) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(PollMilliseconds));
    }
    if (closing_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    enqueueLocked(std::move(text));
    return true;
}

void OutputQueue::takeDropNote()
{
    // Called under lock_ before a text goes in: the note stands where the gap is.
    const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped == droppedNoted_)
        return;
    char note[96];
    snprintf(note, sizeof note, "*** output too slow: %llu lines dropped ***\n",
             static_cast<unsigned long long>(dropped - droppedNoted_));
    droppedNoted_ = dropped;
    queuedBytes_ += strlen(note);
    texts_.emplace_back(note);
    ++posted_;
}

bool OutputQueue::Flush(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t target = posted_;
    while (finished_ < target) {
        if (stop_.load())
            return false;
        const int64_t since = blockedSince_.load();
        if (since != 0 && Clock::now() >= deadlineAfter(Clock::time_point(Clock::duration(since)), limit))
            return false;
        changed_.wait_for(lock, std::chrono::milliseconds(PollMilliseconds));
    }
    return true;
}

void OutputQueue::Close(std::chrono::milliseconds flushLimit)
{
    if (!writer_.joinable())
        return;
    Flush(flushLimit);
    {
        std::lock_guard<std::mutex> lock(lock_);
        closing_ = true;
        stop_.store(true);
        changed_.notify_all();
    }
    writer_.join();
}

FILE* OutputQueue::OpenLineStream()
{
    cookie_io_functions_t functions{};
    functions.write = lineStreamWrite;
    functions.close = lineStreamClose;
    auto* stream = new LineStream{this, {}};
    FILE* file = fopencookie(stream, "w", functions);
    if (!file) {
        delete stream;
        return nullptr;
    }
    setvbuf(file, nullptr, _IOLBF, 1024);
    return file;
}

void OutputQueue::run()
{
    // A reader that went away must not end the program: the write reports EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    bool broken = false;
    std::deque<std::string> batch;
    std::string joined;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            writerIdle_ = true;
            changed_.wait(lock, [this] { return !texts_.empty() || stop_.load(); });
            writerIdle_ = false;
            if (stop_.load())
                break;
            // Everything queued goes out together: one poll and write per pipe
            // buffer instead of one per line.
            batch.swap(texts_);
            queuedBytes_ = 0;
            changed_.notify_all();  // room for waiting posts
        }
        joined.clear();
        for (const std::string& text : batch)
            joined += text;
        // Once the reader is gone the rest is only counted as finished.
        if (!broken)
            broken = !writeAll(joined);
        if (!broken)
            written_.fetch_add(batch.size(), std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(lock_);
        finished_ += batch.size();
        batch.clear();
        changed_.notify_all();
    }
}

bool OutputQueue::writeAll(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        pollfd p{fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, PollMilliseconds);
        if (stop_.load())
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && blockedSince_.load() == 0)
            blockedSince_.store(Clock::now().time_since_epoch().count());
        if (ready <= 0)
            continue;
        if (p.revents & (POLLERR | POLLNVAL))
            return false;
        const size_t chunk = std::min(WriteChunk, text.size() - done);
        const ssize_t n = write(fd_, text.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
        blockedSince_.store(0);
    }
    return true;
}

std::string AnsiColour(int32_t colour)
{
    // The table is the 16-colour terminal order: 0-7 normal, 8-15 the bright ones;
    // index 7 is the terminal's own normal colour.
    if (colour < 0 || colour > 15 || colour == 7)
        return "\x1b[0m";
    const int32_t code = colour < 8 ? 30 + colour : 90 + (colour - 8);
    return "\x1b[0;" + std::to_string(code) + "m";
}

}  // namespace zarn::platform
