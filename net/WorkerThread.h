// The background thread of an internet manager: started with its work, told to
// stop through a flag that the work (and its requests) look at, and joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    // The owner stops the thread before the members its work uses go.
    ~WorkerThread() { Stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Stops and joins an earlier run first.
    void Start(std::function<void()> work)
    {
        Stop();
        stop_ = false;
        starts_.fetch_add(1, std::memory_order_relaxed);
        thread_ = std::thread(std::move(work));
    }

    // Sets the stop flag and joins; nothing when no run was started since the last join.
    void Stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
    }

    // Started and not yet joined (the work may have ended already).
    bool Started() const { return thread_.joinable(); }
    bool StopRequested() const { return stop_.load(); }
    const std::atomic<bool>* StopFlag() const { return &stop_; }
    // How many runs were started: whoever must know that an action started none
    // (a test) needs no time to pass for it.
    uint64_t Starts() const { return starts_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> starts_{0};
    std::thread thread_;
};
