// A window callback for view-mode tests: consumes nothing and notes the view modes
// and the sizes the window reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "display/DisplayCallbacks.h"

namespace zarn::test {

class RecordingWindowCallback final : public ZARNRuntime::IDirectXWindowCallback {
public:
    bool OnKey(int32_t, bool) override { return false; }
    bool OnAltKey(int32_t, bool) override { return false; }
    bool OnMouseMove(int32_t, int32_t) override { return false; }
    bool OnLeftButton(int32_t, int32_t, bool) override { return false; }
    bool OnRightButton(int32_t, int32_t, bool) override { return false; }
    bool OnMouseWheel(int32_t) override { return false; }
    void OnWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override
    {
        if (message == ZARNRuntime::WindowMessageSize) {
            width = static_cast<int32_t>(wParam);
            height = static_cast<int32_t>(lParam);
        }
    }
    void OnWindowCreated() override {}
    void OnViewModeChanged(int32_t mode) override
    {
        if (reports < static_cast<int32_t>(sizeof modes / sizeof modes[0]))
            modes[reports] = mode;
        ++reports;
        viewMode = mode;
    }

    std::atomic<int32_t> viewMode{0};
    // The client size the last size message told.
    std::atomic<int32_t> width{0}, height{0};
    // The first reports, in order (window-thread tests read only viewMode).
    int32_t modes[16] = {};
    int32_t reports = 0;
};

}  // namespace zarn::test
