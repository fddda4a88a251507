// LineInput: reads text lines from a descriptor (standard input of the line-mode
// console) in a way another thread can interrupt: the reader waits in poll on the
// descriptor and on a wake-up pipe, never in a read that cannot be ended.
//
// Lines end with LF; a CR before it is dropped (CRLF files). A last line without
// line end is returned at end of input. No length limit.
#pragma once

#include <atomic>
#include <string>

namespace zarn::platform {

class LineInput {
public:
    enum class Result { Line, EndOfInput, Interrupted };

    explicit LineInput(int fd);  // `fd` is not closed by LineInput
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // Blocks until a whole line, the end of input or Interrupt.
    Result ReadLine(std::string& line);
    // Any thread: ends a ReadLine that waits now, and every later one.
    void Interrupt();

private:
    const int fd_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> interrupted_{false};
    std::string pending_;
    bool ended_ = false;
};

}  // namespace zarn::platform
