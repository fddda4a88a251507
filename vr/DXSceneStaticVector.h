// A StaticVector element: four floats that other resources read by id (a plane's
// corners), given in the file or by the window.
#pragma once

#include "vr/DXSceneObject.h"
#include "vr/SceneMath.h"

class DXSceneStaticVector : public DXSceneObject {
public:
    DXSceneStaticVector(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4&, const std::string&, const XmlConfigNodePtr&, const DXSceneObjectPtr&,
                   DXSceneGraph&) override
    {
        return SceneOk;
    }
    int GetType() const override { return SceneKind::StaticVector; }

    SceneFloat4 Value() const { return {x, y, z, w}; }

    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};
