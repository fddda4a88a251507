/*
 * Builds the values through one factory per type, each setting the type tag and the one member
 * that belongs to it.
 */
#include "menu/GUIElementValue.h"

#include <utility>

namespace ZARNMenu {

// Takes every member at once because they are const; it has to be public for make_shared to reach
// it.
GUIElementValue::GUIElementValue(int32_t t, bool b, std::string s, int32_t i, double d)
    : type(t), boolValue(b), stringValue(std::move(s)), intValue(i), doubleValue(d)
{
}

// The pointer is not null, so a handler that only tests for a value goes on and reads the
// defaults.
GUIValuePtr GUIElementValue::CreateEmpty()
{
    return std::make_shared<const GUIElementValue>(None, false, std::string(), 0, 0.0);
}

GUIValuePtr GUIElementValue::CreateBool(bool flag)
{
    return std::make_shared<const GUIElementValue>(Bool, flag, std::string(), 0, 0.0);
}

GUIValuePtr GUIElementValue::CreateString(std::string text)
{
    return std::make_shared<const GUIElementValue>(String, false, std::move(text), 0, 0.0);
}

GUIValuePtr GUIElementValue::CreateInt(int32_t number)
{
    return std::make_shared<const GUIElementValue>(Int, false, std::string(), number, 0.0);
}

GUIValuePtr GUIElementValue::CreateDouble(double number)
{
    return std::make_shared<const GUIElementValue>(Double, false, std::string(), 0, number);
}

}  // namespace ZARNMenu
