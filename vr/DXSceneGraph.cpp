/*
 * Loads a scene file and renders it. Load reads the XML, creates one object for each known element
 * under "Resources" and keeps the "Render" element as the root of the render tree. Render walks
 * that tree: a node's id picks the object, its name is the action, and the matrix an object
 * changes is passed down to its children. Resources are created in file order, so one that refers
 * to another by id during loading has to stand after it. The map resources_ holds the objects for
 * loading, rendering and lookups alike.
 */
#include "vr/DXSceneGraph.h"

#include "core/String.h"
#include "display/DisplayLog.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneObjModel.h"
#include "vr/DXScenePlane.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneStaticVector.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXSceneTransform.h"
#include "vr/DXWindow.h"

DXSceneGraph::DXSceneGraph(std::string fileName, std::string baseFolder)
    : fileName_(std::move(fileName)), baseFolder_(std::move(baseFolder))
{
}

DXSceneGraph::~DXSceneGraph() = default;

// An absolute name, or any name without a base folder, is used unchanged. Otherwise "scenes" and
// "scenes/" both turn "a.xml" into "scenes/a.xml".
std::string DXSceneGraph::FilePath() const
{
    if (fileName_.empty() || fileName_[0] == '/' || baseFolder_.empty())
        return fileName_;
    return baseFolder_.back() == '/' ? baseFolder_ + fileName_ : baseFolder_ + "/" + fileName_;
}

// An id can be taken once: emplace does not replace, so a duplicate is refused and the first
// object stays.
HRESULT DXSceneGraph::AddResource(const std::string& id, DXSceneObjectPtr object)
{
    if (!resources_.emplace(id, std::move(object)).second)
        return SceneInvalidArg;
    return SceneOk;
}

// Drops the graph's own references. Pointers obtained from FindResource may dangle afterwards,
// while shared pointers held elsewhere keep their objects alive.
void DXSceneGraph::ReleaseResources()
{
    renderRoot_.reset();
    resources_.clear();
}

// The pointer is borrowed from the map. Null means an unknown id or an entry without an object.
DXSceneObject* DXSceneGraph::FindResource(const std::string& id) const
{
    const auto it = resources_.find(id);
    return it == resources_.end() ? nullptr : it->second.get();
}

// An object of another kind counts as not found. The shared pointer returned keeps the object
// alive apart from the map.
DXSceneObjectPtr DXSceneGraph::FindResourceOfType(const std::string& id, int kind) const
{
    const auto it = resources_.find(id);
    if (it == resources_.end() || !it->second || it->second->GetType() != kind)
        return nullptr;
    return it->second;
}

// The read result is held back at first, because what decides is whether both sections are there.
// If one is missing, a failed read is returned as it is, and a good read becomes SceneFail.
HRESULT DXSceneGraph::Load(DXWindow* window)
{
    auto root = std::make_shared<XmlConfigNode>(std::string());
    const HRESULT readResult = ReadXmlConfigFile(FilePath(), root);
    XmlConfigNodePtr scene = root->FindChild("Scene");
    XmlConfigNodePtr resources = scene ? scene->FindChild("Resources") : nullptr;
    XmlConfigNodePtr render = scene ? scene->FindChild("Render") : nullptr;
    if (!resources || !render)
        return readResult < 0 ? readResult : SceneFail;
    HRESULT result = createResources(window, resources);
    // With no resource element created there is no step to report, so the read result stands in.
    if (result == SceneFalse)
        result = readResult;
    // The render tree is kept even if a resource failed; the caller learns of the failure from the
    // result.
    renderRoot_ = render;
    return result;
}

namespace {

// Logs a failed step; true on failure.
bool failed(HRESULT hr, const char* step)
{
    return LogDXResult(hr, step);
}

// Returns the object even when its Create failed, so hr has to be checked before the object is
// stored.
template <class T, class... Args>
std::shared_ptr<T> makeAndCreate(HRESULT& hr, const XmlConfigNodePtr& node, Args&&... args)
{
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    hr = object->Create(node);
    return object;
}

}  // namespace

// SceneFalse when no element was created; else the result of the last step.
HRESULT DXSceneGraph::createResources(DXWindow* window, const XmlConfigNodePtr& resourcesNode)
{
    HRESULT hr = SceneFalse;
    for (const XmlConfigNodePtr& node : resourcesNode->GetChildren()) {
        const std::string& name = node->GetName();
        const std::string& id = node->GetId();
        // Only the exact text "true" counts. ObjModel, Billboard, Transform, Plane, CollisionPlane
        // and CollisionRay do not look at it.
        const bool isExtern = node->GetAttribute("extern") == "true";
        DXSceneObjectPtr object;
        // Each branch that reaches the end of the loop body has to set object, hr and both texts,
        // since the shared checks there use them.
        const char* createText = nullptr;
        const char* storeText = nullptr;
        if (name == "Buffer") {
            createText = "DXSceneBuffer::Create";
            storeText = "AddResource(DXSceneBuffer)";
            if (isExtern) {
                // The window supplies the whole object here. The hook returns no result code, so
                // the step counts as done.
                object = window->OnCreateBuffer(id);
                hr = SceneOk;
            } else {
                object = makeAndCreate<DXSceneBuffer>(hr, node, window, id);
            }
        } else if (name == "Sampler") {
            storeText = "AddResource(DXSceneSampler)";
            auto sampler = std::make_shared<DXSceneSampler>(window, id);
            if (isExtern) {
                createText = "DXScenePixelShader::OnCreateSampler";
                // For samplers and shaders the object is made here and the window only fills its
                // handles, so a failure can be reported through hr.
                hr = window->OnCreateSampler(id, sampler->SamplerHandle());
            } else {
                createText = "DXSceneSampler::Create";
                hr = sampler->Create(node);
            }
            object = sampler;
        } else if (name == "Texture2D") {
            createText = "DXSceneTexture2D::Create";
            storeText = "AddResource(DXSceneTexture2D)";
            if (isExtern) {
                object = window->OnCreateTexture2D(id);
                hr = SceneOk;
            } else {
                object = makeAndCreate<DXSceneTexture2D>(hr, node, window, id, baseFolder_);
            }
        } else if (name == "Model") {
            createText = "DXSceneModel::Create";
            storeText = "AddResource(DXSceneModel)";
            // Searches only what has been created so far, so the vertex shader has to come before
            // the model. If it is not found, the model is made with a null layout.
            auto layout = FindResourceAs<DXSceneVertexShader>(node->GetAttribute("layoutFrom"), SceneKind::VertexShader);
            if (isExtern) {
                object = window->OnCreateModel(id, layout);
                hr = SceneOk;
            } else {
                object = makeAndCreate<DXSceneModel>(hr, node, window, id, layout);
            }
        } else if (name == "ObjModel") {
            createText = "DXSceneObjModel::Create";
            storeText = "AddResource(DXSceneObjModel)";
            auto sampler = FindResourceAs<DXSceneSampler>(node->GetAttribute("sampler"), SceneKind::Sampler);
            // Unlike a model's layout, the sampler is required: without it the loop ends and later
            // elements are not created.
            if (!sampler) {
                hr = SceneFail;
                LogDXResult(hr, "DXSceneObjModel::Create()->No sampler set or unknown");
                break;
            }
            object = makeAndCreate<DXSceneObjModel>(hr, node, window, id, sampler, baseFolder_);
        } else if (name == "Billboard") {
            createText = "DXSceneBillboard::Create";
            storeText = "AddResource(DXSceneBillboard)";
            object = makeAndCreate<DXSceneBillboard>(hr, node, window, id, baseFolder_);
        } else if (name == "VertexShader") {
            storeText = "AddResource(DXScenePixelShader)";
            auto shader = std::make_shared<DXSceneVertexShader>(window, id);
            if (isExtern) {
                createText = "DXScenePixelShader::OnCreateVertexShader";
                hr = window->OnCreateVertexShader(id, shader->ProgramHandle(), shader->LayoutHandle());
            } else {
                createText = "DXScenePixelShader::Create";
                hr = shader->Create(node);
            }
            object = shader;
        } else if (name == "PixelShader") {
            storeText = "AddResource(DXScenePixelShader)";
            auto shader = std::make_shared<DXScenePixelShader>(window, id);
            if (isExtern) {
                createText = "DXScenePixelShader::OnCreatePixelShader";
                hr = window->OnCreatePixelShader(id, shader->ProgramHandle());
            } else {
                createText = "DXScenePixelShader::Create";
                hr = shader->Create(node);
            }
            object = shader;
        } else if (name == "GeoShader") {
            storeText = "AddResource(DXSceneGeoShader)";
            auto shader = std::make_shared<DXSceneGeoShader>(window, id);
            if (isExtern) {
                createText = "DXSceneGeoShader::OnCreateGeoShader";
                hr = window->OnCreateGeoShader(id, shader->ProgramHandle());
            } else {
                createText = "DXSceneGeoShader::Create";
                hr = shader->Create(node);
            }
            object = shader;
        } else if (name == "Transform") {
            createText = "DXScenePosition::Create";
            storeText = "AddResource(DXScenePosition)";
            object = makeAndCreate<DXSceneTransform>(hr, node, window, id);
        } else if (name == "StaticVector") {
            createText = "DXSceneStaticVector::Create";
            storeText = "AddResource(DXSceneStaticVector)";
            if (isExtern) {
                object = window->OnCreateStaticVector(id);
                hr = SceneOk;
            } else {
                object = makeAndCreate<DXSceneStaticVector>(hr, node, window, id);
            }
        } else if (name == "Plane") {
            createText = "DXScenePlane::Create";
            storeText = "AddResource(DXScenePlane)";
            object = makeAndCreate<DXScenePlane>(hr, node, window, id);
        } else if (name == "CollisionPlane") {
            createText = "DXSceneCollisionPlane::Create";
            storeText = "AddResource(DXSceneCollisionPlane)";
            object = makeAndCreate<DXSceneCollisionPlane>(hr, node, window, id);
        } else if (name == "CollisionRay") {
            createText = "DXSceneCollisionRay::Create";
            storeText = "AddResource(DXSceneCollisionRay)";
            object = makeAndCreate<DXSceneCollisionRay>(hr, node, window, id);
        } else {
            // Leaves hr as it was, so a section with only unknown elements still ends as
            // SceneFalse.
            continue;  // an element of another name is skipped
        }
        // The first failure stops the creation; objects stored before it stay in the map.
        if (failed(hr, createText))
            break;
        hr = AddResource(id, std::move(object));
        if (failed(hr, storeText))
            break;
    }
    return hr;
}

// Runs a node's action, then its children, then Done. An error from an action or a child is
// returned at once through all levels, so the remaining siblings are not rendered and Done is not
// called for the nodes above. A null node succeeds, as when no render tree is loaded.
HRESULT DXSceneGraph::Render(DXWindow* window, const XmlConfigNodePtr& node, const DXSceneObjectPtr& parent,
                             const Matrix4& world)
{
    if (!node)
        return SceneOk;
    // The action gets this copy and may change it. Children inherit the change, while siblings of
    // this node still start from the caller's matrix.
    Matrix4 local = world;
    DXSceneObjectPtr object;
    // The local shared pointer keeps the object alive until its Done, even if the map is emptied
    // meanwhile. A node whose id matches nothing acts as a group: its children get the same matrix
    // and a null parent.
    if (const auto it = resources_.find(node->GetId()); it != resources_.end())
        object = it->second;
    // The window takes this id even if a resource was stored under it.
    const bool isWindow = node->GetId() == "Window";
    HRESULT hr = SceneOk;
    if (isWindow) {
        hr = window->Action(local, node->GetName(), node, *this);
        // SceneFalse is not a failure: the window uses it to leave out the node with all its
        // children, and the pass goes on.
        if (hr == SceneFalse)
            return SceneOk;
        if (failed(hr, "Render:Action(Window)"))
            return hr;
    } else if (object) {
        hr = object->Action(local, node->GetName(), node, parent, *this);
        if (failed(hr, "Render:Action(SceneObject)"))
            return hr;
    }
    for (const XmlConfigNodePtr& child : node->GetChildren()) {
        hr = Render(window, child, object, local);
        if (failed(hr, "RenderRec"))
            return hr;
    }
    if (isWindow || !object)
        return SceneOk;
    // Done receives the matrix from before the action, not the one the children were given.
    hr = object->Done(world, node->GetName(), node, parent, *this);
    failed(hr, "Render:Done(SceneObject)");
    return hr;
}
