// Listener fan-out: every reporting object owns a dispatcher that implements the
// listener interface and forwards each call to all registered listeners.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

// Listeners are not owned and remove themselves before they are destroyed. The mutex
// is held for the whole fan-out, so a listener is never called after its remove has
// returned; a listener must not add or remove listeners of the same dispatcher from
// inside a notification. The mutex is recursive: a notification may lead to another
// one of the same dispatcher on the same thread (a breakpoint's DO command line that
// pauses its system writes a trace line to the listeners that run it).
template <typename T>
class CallbackDispatcher {
public:
    void add(T* listener)
    {
        if (!listener)
            return;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (listeners_.insert(listener).second)
            count_.fetch_add(1, std::memory_order_relaxed);
    }

    void remove(T* listener)
    {
        if (!listener)
            return;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (listeners_.erase(listener) > 0)
            count_.fetch_sub(1, std::memory_order_relaxed);
    }

    // A hint read without the lock: callers skip building a notification when 0.
    int32_t count() const { return count_.load(std::memory_order_relaxed); }

protected:
    template <typename Call>
    void fanOut(Call&& call)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (T* listener : listeners_)
            call(listener);
    }

private:
    std::atomic<int32_t> count_{0};
    std::set<T*> listeners_;  // ordered by identity, not by registration
    std::recursive_mutex mutex_;
};
