/*
 * Holds the do-nothing default for Done and the number readers that the scene objects use on
 * attribute and element text.
 */
#include "vr/DXSceneObject.h"

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdlib>

HRESULT DXSceneObject::Done(const Matrix4&, const std::string&, const XmlConfigNodePtr&, const DXSceneObjectPtr&,
                            DXSceneGraph&)
{
    return SceneOk;
}

int32_t ReadSlotAttribute(const XmlConfigNodePtr& node)
{
    return node ? ReadSceneInt32(node->GetAttribute("slot")) : 0;
}

double ReadSceneDouble(const std::string& text)
{
    // The scene file's numbers use a decimal point whatever the user's locale says.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return text.empty() ? 0.0 : strtod_l(text.c_str(), nullptr, cLocale);
}

float ReadSceneFloat(const std::string& text)
{
    return static_cast<float>(ReadSceneDouble(text));
}

int32_t ReadSceneInt32(const std::string& text)
{
    // strtoll itself stops at the 64-bit limits, so the checks below see a usable value even for
    // longer numbers: "3000000000" becomes 2147483647.
    const long long v = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t ReadSceneInt64(const std::string& text)
{
    return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}
