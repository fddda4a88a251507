// GUIElementValue: the tagged value that every menu request, reply and notification
// carries, and every entry of the command line's argument map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ZARNMenu {

class GUIElementValue;
// A value is made once and then only shared; an empty pointer means "no value",
// which is not the same as a value of type None.
using GUIValuePtr = std::shared_ptr<const GUIElementValue>;

class GUIElementValue {
public:
    enum Type : int32_t { None = 0, Bool = 1, String = 2, Int = 3, Double = 4 };

    static GUIValuePtr CreateEmpty();
    static GUIValuePtr CreateBool(bool flag);
    static GUIValuePtr CreateString(std::string text);
    static GUIValuePtr CreateInt(int32_t number);
    static GUIValuePtr CreateDouble(double number);

    // A member that does not belong to the value's type reads as false, empty, 0 or 0.0.
    bool GetBool() const { return boolValue; }
    std::string GetString() const { return stringValue; }
    int32_t GetInt() const { return intValue; }
    double GetDouble() const { return doubleValue; }

    // Read directly by the callers that test the type first.
    const int32_t type = None;
    const bool boolValue = false;
    const std::string stringValue;
    const int32_t intValue = 0;
    const double doubleValue = 0.0;

    GUIElementValue(int32_t type, bool b, std::string s, int32_t i, double d);
};

// The value's bool, string, int or double, or the member's default for no value.
inline bool ValueBool(const GUIValuePtr& v) { return v ? v->boolValue : false; }
inline std::string ValueString(const GUIValuePtr& v) { return v ? v->stringValue : std::string(); }
inline int32_t ValueInt(const GUIValuePtr& v) { return v ? v->intValue : 0; }
inline double ValueDouble(const GUIValuePtr& v) { return v ? v->doubleValue : 0.0; }

}  // namespace ZARNMenu
