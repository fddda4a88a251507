// The base of the fourteen kinds of scene resource: made once from an element of the
// scene file's Resources section, then asked to act by the Render section's elements
// that name its id.
#pragma once

#include <memory>
#include <string>

#include "display/Matrices.h"
#include "vr/XmlConfigNode.h"

class DXWindow;
class DXSceneGraph;
class DXSceneObject;
using DXSceneObjectPtr = std::shared_ptr<DXSceneObject>;

// Kind numbers (6 and 12 are not used).
namespace SceneKind {
inline constexpr int PixelShader = 1;
inline constexpr int VertexShader = 2;
inline constexpr int GeoShader = 3;
inline constexpr int Buffer = 4;
inline constexpr int Texture2D = 5;
inline constexpr int Model = 7;
inline constexpr int ObjModel = 8;
inline constexpr int Sampler = 9;
inline constexpr int StaticVector = 10;
inline constexpr int Transform = 11;
inline constexpr int Plane = 13;
inline constexpr int CollisionPlane = 14;
inline constexpr int CollisionRay = 15;
inline constexpr int Billboard = 16;
}  // namespace SceneKind

class DXSceneObject {
public:
    DXSceneObject(DXWindow* window, std::string id) : window_(window), id_(std::move(id)) {}
    virtual ~DXSceneObject() = default;
    DXSceneObject(const DXSceneObject&) = delete;
    DXSceneObject& operator=(const DXSceneObject&) = delete;

    // Builds the GPU objects from the Resources element (which may be none for
    // objects built in code).
    virtual HRESULT Create(const XmlConfigNodePtr& node) = 0;
    // One action word of a Render element; `world` may be changed for the children.
    virtual HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                           const DXSceneObjectPtr& parent, DXSceneGraph& graph) = 0;
    // After the element's children, with the matrix the element received.
    virtual HRESULT Done(const Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                         const DXSceneObjectPtr& parent, DXSceneGraph& graph);
    virtual int GetType() const = 0;

    const std::string& GetId() const { return id_; }
    DXWindow* GetWindow() const { return window_; }

protected:
    DXWindow* window_;
    std::string id_;
};

// "slot": a decimal number, 0 when empty.
int32_t ReadSlotAttribute(const XmlConfigNodePtr& node);
// C-library style reading: leading blanks, sign, digits; the first other character
// ends the number; an empty text or no number gives 0.
double ReadSceneDouble(const std::string& text);
float ReadSceneFloat(const std::string& text);
int32_t ReadSceneInt32(const std::string& text);  // saturates at the 32-bit limits
int64_t ReadSceneInt64(const std::string& text);  // saturates at the 64-bit limits
