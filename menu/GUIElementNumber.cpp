/*
 * Holds a number with two limits and changes it by one of two step sizes while editing is on.
 * Confirm keys switch editing, the step keys lead to Step, which clamps the value and reports it,
 * and requests from the application replace the value, range or steps without a notice of their
 * own. One template serves both int32_t and float; the two final classes add only their type code
 * and text format.
 */
#include "menu/GUIElementNumber.h"

#include <type_traits>

#include "core/String.h"
#include "menu/IGUIElementCallbacks.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

// The start value is stored as given; clamping first happens on a step or a request.
template <typename T>
GUIElementNumber<T>::GUIElementNumber(GUIManager* manager, int32_t id, std::string title, int32_t type, T value,
                                      T min, T max, T step1, T step2, int32_t icon)
    : GUIElement(manager, id, std::move(title), type, icon),
      value_(value),
      min_(min),
      max_(max),
      step1_(step1),
      step2_(step2)
{
}

template <typename T>
GUIValuePtr GUIElementNumber<T>::MakeValue(T value)
{
    // Every float fits exactly in a double, so the conversion loses nothing.
    if constexpr (std::is_same_v<T, float>)
        return GUIElementValue::CreateDouble(static_cast<double>(value));
    else
        return GUIElementValue::CreateInt(value);
}

template <typename T>
T GUIElementNumber<T>::ReadValue(const GUIValuePtr& value)
{
    if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(ValueDouble(value));
    else
        return ValueInt(value);
}

template <typename T>
void GUIElementNumber<T>::SetSteps(T step1, T step2)
{
    step1_ = step1;
    step2_ = step2;
}

template <typename T>
void GUIElementNumber<T>::SetTextCallback(IGUIElementTextCallback* callback)
{
    std::lock_guard<std::mutex> guard(callbackLock_);
    textCallback_ = callback;
}

template <typename T>
std::string GUIElementNumber<T>::GetCallbackText()
{
    // The pointer is copied under the lock and called after it is released, so a callback that
    // calls SetTextCallback does not deadlock. The callback object must live until the call
    // returns, and shared_from_this needs this element to be owned by a shared_ptr.
    IGUIElementTextCallback* callback;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        callback = textCallback_;
    }
    return callback ? callback->GetValueText(shared_from_this()) : std::string();
}

template <typename T>
void GUIElementNumber<T>::NotifyStepped(T value)
{
    Notify(GUICode::NumberStepped, MakeValue(value));
}

template <typename T>
void GUIElementNumber<T>::Step(bool add, T step)
{
    // Whole numbers are summed in 64 bits so that a step past the int range cannot wrap.
    using Sum = std::conditional_t<std::is_same_v<T, float>, float, int64_t>;
    Sum v = add ? static_cast<Sum>(value_) + static_cast<Sum>(step) : static_cast<Sum>(value_) - static_cast<Sum>(step);
    // Only the limit in the direction of the move is tested. With value 95, maximum 100 and step
    // 10, adding gives 105, which is cut to 100 and sets atMaximum_; landing exactly on 100 sets
    // it too.
    if (add) {
        atMaximum_ = v >= static_cast<Sum>(max_);
        if (atMaximum_)
            v = static_cast<Sum>(max_);
        atMinimum_ = false;
    } else {
        atMinimum_ = v <= static_cast<Sum>(min_);
        if (atMinimum_)
            v = static_cast<Sum>(min_);
        atMaximum_ = false;
    }
    // A negative step moves away from the limit tested above, so the sum could still leave the int
    // range; this bound keeps the cast below exact.
    if constexpr (!std::is_same_v<T, float>)
        v = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
    value_ = static_cast<T>(v);
    MarkDirty();
    // A step held at a limit is reported too, with the unchanged value.
    NotifyStepped(value_);
}

template <typename T>
bool GUIElementNumber<T>::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // During editing the base class is bypassed, so Left and Right reach the stepping code instead
    // of being offered to it first.
    if ((!editing_ || !IsEnabled()) && GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    if (!IsEnabled() || !down)
        return false;
    if (IsConfirmKey(virtualKey)) {
        editing_ = !editing_;
        MarkDirty();
        if (editing_) {
            // Kept for the end notice, which carries both the final and the starting value.
            valueAtStart_ = value_;
            Notify(GUICode::NumberEditStarted, MakeValue(value_));
        } else {
            Notify(GUICode::NumberEditEnded, MakeValue(value_), MakeValue(valueAtStart_));
        }
        return true;
    }
    if (virtualKey == VK_ESCAPE || virtualKey == VK_UP || virtualKey == VK_DOWN) {
        // Taken even when not editing: these keys never reach the navigation from here.
        if (editing_) {
            // Leaving this way keeps the stepped value and sends no NumberEditEnded.
            editing_ = false;
            MarkDirty();
        }
        return true;
    }
    if (!editing_)
        return false;
    switch (virtualKey) {
    case VK_RIGHT:
        Step(true, step1_);
        return true;
    case VK_PRIOR:
        Step(true, step2_);
        return true;
    case VK_LEFT:
        Step(false, step1_);
        return true;
    case VK_NEXT:
        Step(false, step2_);
        return true;
    default:
        return false;
    }
}

template <typename T>
bool GUIElementNumber<T>::HandleEvent(const GUIEventPtr& event)
{
    if (GUIElement::HandleEvent(event))
        return true;
    const GUIValuePtr value = event->GetValue();
    const GUIValuePtr value2 = event->GetValue2();
    switch (event->GetCode()) {
    case GUICode::SetValue:
        if (value) {
            value_ = ReadValue(value);
            if (value_ > max_)
                value_ = max_;
            else if (value_ < min_)
                value_ = min_;
            MarkDirty();
        }
        return true;
    case GUICode::SetRange:
        if (value && value2) {
            min_ = ReadValue(value);
            max_ = ReadValue(value2);
            // The value follows the new range: 80 becomes 50 when the range changes to 0 to 50.
            if (max_ < value_)
                value_ = max_;
            else if (min_ > value_)
                value_ = min_;
            MarkDirty();
        }
        return true;
    case GUICode::SetSteps:
        // Both steps must be present; a request with one missing counts as handled but changes
        // nothing.
        if (value && value2)
            SetSteps(ReadValue(value), ReadValue(value2));
        return true;
    default:
        return false;
    }
}

template <typename T>
void GUIElementNumber<T>::OnFocusChanged(bool focused)
{
    // Ends editing as a confirm key would, so an enabled element sends NumberEditEnded when it
    // loses the focus.
    if (!focused && editing_)
        HandleKey(ScopeAll, VK_RETURN, true);
}

// The member bodies live in this source file, so other files can link against these two
// instantiations only, as the extern declarations in the header announce.
template class GUIElementNumber<int32_t>;
template class GUIElementNumber<float>;

GUIElementNumberInt::GUIElementNumberInt(GUIManager* manager, int32_t id, std::string title, int32_t value,
                                         int32_t min, int32_t max, int32_t step1, int32_t step2, int32_t icon)
    : GUIElementNumber<int32_t>(manager, id, std::move(title), GUIElementType::NumberInt, value, min, max, step1,
                                step2, icon)
{
}

std::string GUIElementNumberInt::FormatValue() const
{
    return FormatString("%d", GetValue());
}

GUIElementNumberFloat::GUIElementNumberFloat(GUIManager* manager, int32_t id, std::string title, float value,
                                             float min, float max, float step1, float step2, int32_t icon)
    : GUIElementNumber<float>(manager, id, std::move(title), GUIElementType::NumberFloat, value, min, max, step1,
                              step2, icon)
{
}

std::string GUIElementNumberFloat::FormatValue() const
{
    return FormatString("%.2f", static_cast<double>(GetValue()));
}

}  // namespace ZARNMenu
