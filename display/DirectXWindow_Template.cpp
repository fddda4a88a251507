// The window's entry points to the 3D template. The template itself lives in the
// renderer; calls from other threads hold the window lock so that the renderer cannot
// go meanwhile.
#include <fstream>

#include "display/DirectXWindow.h"
#include "display/RenderWindow.h"
#include "display/Template3D.h"

namespace ZARNRuntime {

// Two locks are taken in a fixed order, the window lock and then the renderer's own, and
// ChangeGroup follows the same order. A failure found here returns nullptr and writes the reason
// to `error`, which may be null.
const float* DirectXWindow::LoadTemplate(const std::string& path, std::vector<int32_t>* colours, std::string* error)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (!renderer_) {
        if (error)
            *error = "no 3D display";
        return nullptr;
    }
    // On the window thread the guard above holds nothing, so this is the lock that keeps the load
    // apart from other users of the renderer's lock.
    std::lock_guard<std::recursive_mutex> renderGuard(renderer_->GetLock());
    // A file that does not open leaves even the template path alone.
    if (!std::ifstream(path, std::ios::binary)) {
        if (error)
            *error = "cannot open the file";
        return nullptr;
    }
    return renderer_->LoadTemplate(path, colours, error);
}

bool DirectXWindow::SaveTemplate(const std::string& path, std::string* error)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (!renderer_) {
        if (error)
            *error = "no 3D display";
        return false;
    }
    return renderer_->SaveTemplate(path, error);
}

// False means only that there is no renderer; true says nothing more about the reset.
bool DirectXWindow::ResetTemplate(std::vector<int32_t>* colours)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (!renderer_)
        return false;
    renderer_->ResetTemplate(colours);
    return true;
}

// Without a renderer this and the other layer calls do nothing and report nothing.
void DirectXWindow::AddLayerGroup(int32_t layer)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().AddLayerGroup(layer);
}

void DirectXWindow::SelectLayer(int32_t layer)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().SelectLayer(layer);
}

void DirectXWindow::AddGroupToSelectedLayer(const std::shared_ptr<LayerTransformGroup>& group)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().AddGroupToSelectedLayer(group);
}

void DirectXWindow::UpdateSelectedGroup(const std::shared_ptr<LayerTransformGroup>& group)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().RefreshGroup(group);
}

// `change` runs with the renderer's lock held, so the edit and the refresh are one step for
// whoever takes that lock. On any thread but the window's, windowLock_ is held too and is not
// recursive: a `change` that calls SelectLayer from there would block on itself.
void DirectXWindow::ChangeGroup(const std::shared_ptr<LayerTransformGroup>& group,
                                const std::function<void(LayerTransformGroup&)>& change)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (!renderer_ || !group)
        return;
    std::lock_guard<std::recursive_mutex> renderGuard(renderer_->GetLock());
    change(*group);
    renderer_->GetTemplate().RefreshGroup(group);
}

void DirectXWindow::RemoveLayerGroup(const std::shared_ptr<LayerTransformGroup>& group)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().RemoveLayerGroup(group);
}

void DirectXWindow::SetLayerTransparentColor(int32_t layer, int32_t slot, int32_t value)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    if (renderer_)
        renderer_->GetTemplate().SetLayerTransparentColor(layer, slot, value);
}

// The lock covers only the look-up. The pointer leads into the renderer, so it is good only as
// long as that renderer lives.
Template3D* DirectXWindow::GetTemplate()
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    return renderer_ ? &renderer_->GetTemplate() : nullptr;
}

// Takes templateViewLock_ alone, so an editor can poll without waiting for the window lock. On
// false `view` is left as it was.
bool DirectXWindow::GetTemplateEditorView(Template3D::EditorView& view)
{
    std::shared_ptr<Template3D::PublishedView> published;
    {
        std::lock_guard<std::mutex> guard(templateViewLock_);
        published = templateView_;
    }
    if (!published)
        return false;
    // The shared pointer copied above keeps the published view alive here, even if setRenderer
    // replaces templateView_ meanwhile.
    view = published->Get();
    return true;
}

}  // namespace ZARNRuntime
