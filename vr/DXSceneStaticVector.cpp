#include "vr/DXSceneStaticVector.h"

HRESULT DXSceneStaticVector::Create(const XmlConfigNodePtr& node)
{
    // An attribute given empty reads as 0; an absent one keeps its default.
    float* members[] = {&x, &y, &z, &w};
    static constexpr const char* names[] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i)
        if (node->HasAttribute(names[i]))
            *members[i] = ReadSceneFloat(node->GetAttribute(names[i]));
    return SceneOk;
}
