// PeriodicTimer: calls a function on a thread of its own, first after a delay and then
// at a fixed period; the host's stand-in for a timer-queue timer.
//
// Calls never overlap. A call that overruns its period is not made up for: the next
// one follows at once and the period counts on from there. Stop waits for a running
// call, so it must not be called from inside one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zarn::platform {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer() { Stop(); }
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when the thread could not be made or the timer runs already.
    bool Start(std::chrono::milliseconds firstDue, std::chrono::milliseconds period, std::function<void()> tick);
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    void Run(std::chrono::milliseconds firstDue, std::chrono::milliseconds period);

    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::function<void()> tick_;
    std::thread thread_;
};

}  // namespace zarn::platform
