// The headset tests' OpenXR runtime module (TestXrRuntime.cpp), loaded by the test
// itself as well, so that its state outlives the instances the program makes and
// ends: the test sets it up, tells it what to do and reads what it saw.
#pragma once

#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

#include "TestXrControl.h"

namespace zarn::test {

class TestRuntime {
public:
    explicit TestRuntime(const std::optional<TestXrSetup>& setup = std::nullopt)
        : module_(dlopen(ZARN_TEST_XR_RUNTIME, RTLD_NOW))
    {
        if (module_)
            if (auto* setUp = function<decltype(&TestXrSetUp)>("TestXrSetUp"))
                setUp(setup ? &*setup : nullptr);
    }
    ~TestRuntime()
    {
        if (module_)
            dlclose(module_);
    }
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    TestXrStatsView Stats() const
    {
        TestXrStatsView view{};
        if (auto* stats = function<decltype(&TestXrStats)>("TestXrStats"))
            stats(&view);
        return view;
    }
    void Send(TestXrEvent event) const
    {
        if (auto* send = function<decltype(&TestXrSend)>("TestXrSend"))
            send(event);
    }
    std::string Calls() const { return text(0); }
    std::string Bindings() const { return text(1); }
    bool Image(int32_t eye, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) const
    {
        auto* image = function<decltype(&TestXrImage)>("TestXrImage");
        rgba.assign(4096 * 4096 * 4, 0);
        if (!image || !image(eye, rgba.data(), static_cast<int32_t>(rgba.size()), &width, &height))
            return false;
        rgba.resize(static_cast<size_t>(width) * height * 4);
        return true;
    }

private:
    template <class F>
    F function(const char* name) const
    {
        return module_ ? reinterpret_cast<F>(dlsym(module_, name)) : nullptr;
    }
    std::string text(int32_t which) const
    {
        auto* get = function<decltype(&TestXrText)>("TestXrText");
        if (!get)
            return {};
        std::string out(static_cast<size_t>(get(which, nullptr, 0)) + 1, '\0');
        get(which, out.data(), static_cast<int32_t>(out.size()));
        out.resize(out.size() - 1);
        return out;
    }

    void* module_;
};

}  // namespace zarn::test
