#include "platform/WorkPool.h"

namespace zarn::platform {

WorkPool::WorkPool(size_t threads)
{
    if (threads == 0)
        threads = 1;
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool()
{
    Shutdown();
}

bool WorkPool::Submit(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closing_ || !work)
            return false;
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
    return true;
}

void WorkPool::WaitIdle()
{
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void WorkPool::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

void WorkPool::Run()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // closing, and nothing left to run
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        // A throwing item must not take the thread, or the idle count, with it.
        try {
            work();
        } catch (...) {
        }
        work = nullptr;  // what the item held goes before the pool counts it done
        lock.lock();
        --busy_;
        changed_.notify_all();
    }
}

}  // namespace zarn::platform
