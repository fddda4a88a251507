// GUIElementNumber<T>: the number kinds' shared behaviour. Return or Space start and
// end editing; while editing, Right/Left step by step1 and Page Up/Down by step2,
// clamped to [min, max].
#pragma once

#include <mutex>
#include <string>

#include "menu/GUIElement.h"

namespace ZARNMenu {

template <typename T>
class GUIElementNumber : public GUIElement {
public:
    GUIElementNumber(GUIManager* manager, int32_t id, std::string title, int32_t type, T value, T min, T max,
                     T step1, T step2, int32_t icon);

    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool HandleEvent(const GUIEventPtr& event) override;
    void OnFocusChanged(bool focused) override;
    // The value as text: "%d" or "%.2f".
    virtual std::string FormatValue() const = 0;

    T GetValue() const { return value_; }
    T GetMin() const { return min_; }
    T GetMax() const { return max_; }
    T GetStep1() const { return step1_; }
    T GetStep2() const { return step2_; }
    void SetSteps(T step1, T step2);
    bool IsEditing() const { return editing_; }
    bool AtMinimum() const { return atMinimum_; }
    bool AtMaximum() const { return atMaximum_; }

    // The application may set the callback from another thread than the renderer's.
    void SetTextCallback(IGUIElementTextCallback* callback);
    // The callback's value text, or empty when none is set.
    std::string GetCallbackText();

    void NotifyStepped(T value);

protected:
    // A notification value: int for the int kind, double for the float kind.
    static GUIValuePtr MakeValue(T value);
    // The request member that carries a T.
    static T ReadValue(const GUIValuePtr& value);

private:
    void Step(bool add, T step);

    IGUIElementTextCallback* textCallback_ = nullptr;  // not owned
    std::mutex callbackLock_;
    T valueAtStart_{};
    T value_;
    T min_;
    T max_;
    T step1_;
    T step2_;
    bool editing_ = false;
    bool atMinimum_ = false;
    bool atMaximum_ = false;
};

extern template class GUIElementNumber<int32_t>;
extern template class GUIElementNumber<float>;

// GUIElementNumberInt: a whole number.
class GUIElementNumberInt final : public GUIElementNumber<int32_t> {
public:
    GUIElementNumberInt(GUIManager* manager, int32_t id, std::string title, int32_t value, int32_t min,
                        int32_t max, int32_t step1, int32_t step2, int32_t icon);
    std::string FormatValue() const override;
};

// GUIElementNumberFloat: a decimal number held as a 32-bit float.
class GUIElementNumberFloat final : public GUIElementNumber<float> {
public:
    GUIElementNumberFloat(GUIManager* manager, int32_t id, std::string title, float value, float min, float max,
                          float step1, float step2, int32_t icon);
    std::string FormatValue() const override;
};

}  // namespace ZARNMenu
