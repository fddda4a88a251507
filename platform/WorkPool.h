// WorkPool: a few threads that run submitted work items one after another, in
// the order submitted; the host's stand-in for a system thread pool.
//
// Work items must not wait for the thread that shuts the pool down: Shutdown
// waits for every queued and running item. Never shut a pool down from inside a
// menu drain while its items post menu requests (PostEvent waits for the drain).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn::platform {

class WorkPool {
public:
    explicit WorkPool(size_t threads = 2);
    // Shutdown.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues the item; false (the item is dropped) once Shutdown has begun.
    bool Submit(std::function<void()> work);
    // Returns when no item is queued or running. Items submitted meanwhile are
    // waited for too.
    void WaitIdle();
    // Refuses new items, runs what is queued and joins the threads.
    void Shutdown();

private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    size_t busy_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zarn::platform
