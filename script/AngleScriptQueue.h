// Script value types for streams of numbers: QueueFloat, a first-in first-out
// queue, and DelayQueueFloat, a queue whose length makes it a delay line (each value
// comes out again a fixed number of Delay calls later).
#pragma once

#include <cstdint>
#include <deque>

namespace AngelScript {
class asIScriptEngine;
}

template <typename T>
class AngleScriptQueue {
public:
    virtual ~AngleScriptQueue() = default;

    // Pop, Back and Front of an empty queue give 0.
    T Pop()
    {
        if (values_.empty())
            return T{};
        const T value = values_.front();
        values_.pop_front();
        return value;
    }
    T Back() const { return values_.empty() ? T{} : values_.back(); }
    T Front() const { return values_.empty() ? T{} : values_.front(); }
    void Push(T value) { values_.push_back(value); }
    int32_t Size() const { return static_cast<int32_t>(values_.size()); }
    bool IsEmpty() const { return values_.empty(); }
    void Clear() { values_.clear(); }

protected:
    std::deque<T> values_;
};

template <typename T>
class AngleScriptDelayQueue : public AngleScriptQueue<T> {
public:
    explicit AngleScriptDelayQueue(int32_t length = 1) : length_(length) {}

    // Appends the value; while fewer than the length are held the oldest stays,
    // after that it comes out. A length of 0 or below behaves like 1.
    virtual T Delay(T value)
    {
        this->values_.push_back(value);
        if (static_cast<int32_t>(this->values_.size()) < length_)
            return this->values_.front();
        return this->Pop();
    }
    AngleScriptDelayQueue& operator=(const AngleScriptDelayQueue& other)
    {
        length_ = other.length_;
        if (this != &other)
            this->values_ = other.values_;
        return *this;
    }
    AngleScriptDelayQueue(const AngleScriptDelayQueue&) = default;
    int32_t GetLength() const { return length_; }

private:
    int32_t length_;
};

class AngleScriptQueueFloat final : public AngleScriptQueue<float> {};
class AngleScriptDelayQueueFloat final : public AngleScriptDelayQueue<float> {
public:
    using AngleScriptDelayQueue<float>::AngleScriptDelayQueue;
};

// Registers QueueFloat and DelayQueueFloat.
void RegisterScriptQueues(AngelScript::asIScriptEngine* engine);
