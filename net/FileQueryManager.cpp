#include "net/FileQueryManager.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "menu/GUIElement.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "net/FileIcons.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

FileQueryManager::FileQueryManager(ZARNMenu::GUIManager* menu, IFileQueryManagerCallback* callback,
                                   zarn::platform::WorkPool& pool)
    : listing_(std::make_shared<FileQueryListing>(menu, pool)), menu_(menu), callback_(callback), pool_(pool)
{
    if (menu_) {
        menu_->AddEventListener(this);
        listening_ = true;
    }
}

FileQueryManager::~FileQueryManager()
{
    StopListening();
    Stop();
    RemoveResultElements();
}

void FileQueryManager::StopListening()
{
    if (listening_) {
        menu_->RemoveEventListener(this);
        listening_ = false;
    }
}

void FileQueryManager::Stop()
{
    listing_->Stop();
}

void FileQueryManager::RemoveResultElements()
{
    if (!menu_)
        return;
    listing_->RemoveEntries();
    for (const auto& [id, action] : actionButtons_) {
        menu_->PostEvent(id, GUICode::Remove);
        menu_->FreeElementId(id);
    }
    actionButtons_.clear();
}

bool FileQueryManager::HandleEntryEvent(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                                        const ZARNMenu::GUIValuePtr&, const ZARNMenu::GUIValuePtr&)
{
    if (!element)
        return false;
    const int32_t id = element->GetId();

    auto button = actionButtons_.find(id);
    if (button != actionButtons_.end()) {
        if (code != GUICode::ButtonPressed)
            return false;
        // The button's entry carries the file's path in its tag.
        ZARNMenu::GUIElementPtr entry = element->GetRelative(ZARNMenu::GUIRelation::Parent);
        ZARNMenu::GUIValuePtr tag = entry ? entry->GetTag() : nullptr;
        if (callback_ && tag && tag->type == GUIElementValue::String)
            callback_->OnFileAction(button->second, tag->stringValue);
        return true;
    }

    std::string recordedPath;
    if (!listing_->FindEntry(id, &recordedPath))
        return false;
    switch (code) {
    case GUICode::GroupEntering: {
        // File entries carry their path as description; a folder entry's path was
        // recorded when it was listed (the browser may list another folder by now).
        const std::string path = element->GetDescription().empty() ? recordedPath : element->GetDescription();
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            Open(id, path);
            return true;
        }
        // Its buttons from an earlier visit are still there: the menu just enters it.
        if (element->HasChildren())
            return false;
        return AddActionButtons(element, path);
    }
    case GUICode::FocusGained:
        Close();
        return true;
    default:
        return false;
    }
}

bool FileQueryManager::AddActionButtons(const std::shared_ptr<ZARNMenu::GUIElement>& entry, const std::string& path)
{
    const std::vector<FileActionButton> buttons = GetFileActions(path);
    if (buttons.empty())
        return false;
    // Sent, not posted: on the menu thread they are carried out at once, so the
    // buttons are there when the menu enters the group.
    for (const FileActionButton& button : buttons) {
        const int32_t id = menu_->AllocateElementId();
        menu_->SendEvent(ZARNMenu::ManagerId, GUICode::CreateButton, GUIElementValue::CreateInt(id),
                         GUIElementValue::CreateString(button.title));
        menu_->SendEvent(entry->GetId(), GUICode::AddChild, GUIElementValue::CreateInt(id));
        menu_->SendEvent(id, GUICode::SetIcon, GUIElementValue::CreateInt(button.icon));
        actionButtons_[id] = button.action;
    }
    return true;
}
