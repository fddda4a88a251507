// MirrorLock: a mutex whose taker may give up after a bounded wait (the headset's mirror
// is shared by the render thread and the desktop window, and neither may stall the
// other). std::timed_mutex waits in pthread_mutex_clocklock, which the thread sanitizer
// does not follow, so that every later unlock looks like one of an unlocked mutex; a
// short poll of try_lock gives the same bounded wait on a plain mutex.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

class MirrorLock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }
    bool try_lock_for(std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!mutex_.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        return true;
    }

private:
    std::mutex mutex_;
};
