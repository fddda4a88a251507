/*
 * Splits the bytes of a descriptor into lines, buffering what was read beyond the current one.
 * Each round checks the interrupt flag, then the buffer, then the end of input, and only then
 * waits in poll.
 */
#include "platform/LineInput.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zarn::platform {

LineInput::LineInput(int fd) : fd_(fd)
{
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

LineInput::~LineInput()
{
    for (int end : wake_)
        if (end >= 0)
            close(end);
}

void LineInput::Interrupt()
{
    // The flag is set before the byte is written, so a reader woken by the pipe is sure to see it.
    // The byte is never read back, and the flag never cleared.
    interrupted_.store(true);
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
    }
}

LineInput::Result LineInput::ReadLine(std::string& line)
{
    for (;;) {
        if (interrupted_.load())
            return Result::Interrupted;
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Result::Line;
        }
        // Input "ab\r\ncd" gives "ab", then "cd" here, and EndOfInput on the call after that.
        if (ended_) {
            if (pending_.empty())
                return Result::EndOfInput;
            line.swap(pending_);
            pending_.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Result::Line;
        }

        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int count = wake_[0] >= 0 ? 2 : 1;
        // Without a wake-up pipe the wait is cut into slices that look at the flag.
        const int ready = poll(p, static_cast<nfds_t>(count), count == 2 ? -1 : 100);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ended_ = true;
            continue;
        }
        if (ready == 0 || (count == 2 && (p[1].revents & POLLIN)))
            continue;  // the flag decides at the top
        // Hang-up and errors also go on to read, which returns any remaining data first and then
        // reports the end or the failure.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            ended_ = true;
        } else if (n == 0) {
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace zarn::platform
