// An event that one waiter takes: set() wakes a wait (or the next one to come), and
// a successful wait clears it again. Any thread may set; setting twice before a wait
// wakes one wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarn::platform {

class AutoResetEvent {
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        signal_.notify_one();
    }

    // True when the event was set within the time (and is clear again).
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!signal_.wait_for(lock, timeout, [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool signalled_ = false;
};

}  // namespace zarn::platform
