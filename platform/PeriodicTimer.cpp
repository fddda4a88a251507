/*
 * Runs a callback on one thread that sleeps on a condition variable until the next due time, so
 * that Stop can wake it early through stop_ and then join it.
 */
#include "platform/PeriodicTimer.h"

#include <system_error>

namespace zarn::platform {

bool PeriodicTimer::Start(std::chrono::milliseconds firstDue, std::chrono::milliseconds period,
                          std::function<void()> tick)
{
    if (thread_.joinable() || !tick || period.count() <= 0)
        return false;
    tick_ = std::move(tick);
    stop_ = false;
    try {
        thread_ = std::thread(&PeriodicTimer::Run, this, firstDue, period);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PeriodicTimer::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

void PeriodicTimer::Run(std::chrono::milliseconds firstDue, std::chrono::milliseconds period)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + firstDue;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (stopped_.wait_until(lock, due, [this] { return stop_; }))
            return;
        // The lock is free during the call, so Stop can set stop_ while a tick runs.
        lock.unlock();
        tick_();
        lock.lock();
        due += period;
        const Clock::time_point now = Clock::now();
        // With a period of 10 ms, a call due at 100 that returns at 135 makes due 110, moved up to
        // 135; the call after that is due at 145.
        if (due < now)
            due = now;
    }
}

}  // namespace zarn::platform
