// The scene of Scene.xml: the resources of its Resources section by id, and the
// Render section walked for every picture drawn.
//
// Load runs on the application's thread under the window lock; Render on the render
// thread inside a frame, which holds the same lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "display/Matrices.h"
#include "vr/DXSceneObject.h"
#include "vr/XmlConfigNode.h"

class DXWindow;

class DXSceneGraph {
public:
    // A relative file name is found in the base folder (the program folder), never in
    // the process's current folder.
    DXSceneGraph(std::string fileName, std::string baseFolder);
    virtual ~DXSceneGraph();
    DXSceneGraph(const DXSceneGraph&) = delete;
    DXSceneGraph& operator=(const DXSceneGraph&) = delete;

    HRESULT Load(DXWindow* window);
    HRESULT Render(DXWindow* window, const XmlConfigNodePtr& node, const DXSceneObjectPtr& parent,
                   const Matrix4& world);

    // E_INVALIDARG (and no change) when the id is present; the object may be none.
    HRESULT AddResource(const std::string& id, DXSceneObjectPtr object);
    // Not owned; none when the id is absent or holds no object.
    DXSceneObject* FindResource(const std::string& id) const;
    DXSceneObjectPtr FindResourceOfType(const std::string& id, int kind) const;
    template <class T>
    std::shared_ptr<T> FindResourceAs(const std::string& id, int kind) const
    {
        return std::static_pointer_cast<T>(FindResourceOfType(id, kind));
    }
    bool HasResource(const std::string& id) const { return resources_.count(id) != 0; }
    size_t ResourceCount() const { return resources_.size(); }

    // Drops every resource and the render root; the window does this while its GL
    // context is still current, when it closes.
    void ReleaseResources();

    const XmlConfigNodePtr& GetRenderRoot() const { return renderRoot_; }
    const std::string& GetBaseFolder() const { return baseFolder_; }
    // The file Load reads.
    std::string FilePath() const;

private:
    HRESULT createResources(DXWindow* window, const XmlConfigNodePtr& resources);

    std::string fileName_;
    std::string baseFolder_;
    std::map<std::string, DXSceneObjectPtr> resources_;
    XmlConfigNodePtr renderRoot_;
};
