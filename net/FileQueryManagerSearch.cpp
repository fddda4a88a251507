/*
 * Turns menu events into folder listings and searches. A finished edit of the search field leads
 * to StartSearch, which ends the running listing, clears its entries, makes sure the Stop button
 * and search field exist, and starts a new listing that walks the disk through SearchFolder. The
 * listing reaches the menu only through its FileQueryListing and posted events, and works on
 * copies of the folder and pattern. Entering a folder goes through Open, which hands that folder
 * to a child of the same class, so nested folders form a chain of searches, each owning the next.
 */
#include "net/FileQueryManagerSearch.h"

#include <vector>

#include "menu/GUIElementButton.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileIcons.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

std::shared_ptr<FileQueryManagerSearch> MakeFileQueryManagerSearch(ZARNMenu::GUIManager* menu, int32_t parentElementId,
                                                                   const std::string& folder,
                                                                   IFileQueryManagerCallback* callback,
                                                                   zarn::platform::WorkPool& pool)
{
    return std::make_shared<FileQueryManagerSearch>(menu, parentElementId, folder, callback, pool);
}

// Each search takes its own pair of ids, so a child's button and field never clash with its
// parent's. Without a menu both stay -1.
FileQueryManagerSearch::FileQueryManagerSearch(ZARNMenu::GUIManager* menu, int32_t parentElementId,
                                               const std::string& folder, IFileQueryManagerCallback* callback,
                                               zarn::platform::WorkPool& pool)
    : FileQueryManager(menu, callback, pool),
      parentElementId_(parentElementId),
      stopButtonId_(menu ? menu->AllocateElementId() : -1),
      searchFieldId_(menu ? menu->AllocateElementId() : -1),
      folder_(folder)
{
}

FileQueryManagerSearch::~FileQueryManagerSearch()
{
    StopListening();
    Stop();
    // The child posts the removal of its own button and field before this search posts its
    // removals.
    child_.reset();
    if (ZARNMenu::GUIManager* menu = GetMenu()) {
        // Removed before their ids are given back: a later element with the same id
        // is created behind these requests.
        menu->PostEvent(stopButtonId_, GUICode::Remove);
        menu->PostEvent(searchFieldId_, GUICode::Remove);
        menu->FreeElementId(stopButtonId_);
        menu->FreeElementId(searchFieldId_);
    }
}

void FileQueryManagerSearch::StartSearch(bool recursive, const std::string& pattern)
{
    ZARNMenu::GUIManager* menu = GetMenu();
    Stop();
    RemoveResultElements();
    // Stored before the parent is looked up: even when nothing can be listed, the getters report
    // this request.
    recursive_ = recursive;
    pattern_ = pattern;

    ZARNMenu::GUIElementPtr parent = menu ? menu->FindElement(parentElementId_) : nullptr;
    if (!parent)
        return;
    ZARNMenu::GUIElementPtr stopButton = menu->FindElement(stopButtonId_);
    if (stopButton) {
        stopButton->SetVisible(true);
    } else {
        stopButton = std::make_shared<ZARNMenu::GUIElementButton>(menu, stopButtonId_, ZARNMenu::GetGUIText("Stop"),
                                                                  FileIcon::Stop);
        parent->SetFirstChild(stopButton);
    }
    // An existing field is left alone, so a search started from it keeps the typed text; focus
    // moves only when the field is new.
    if (!menu->FindElement(searchFieldId_)) {
        auto field = std::make_shared<ZARNMenu::GUIElementTextEdit>(menu, searchFieldId_,
                                                                    ZARNMenu::GetGUIText("Search"), pattern,
                                                                    FileIcon::Search);
        stopButton->InsertAfter(field);
        menu->PostEvent(searchFieldId_, GUICode::SetFocus);
    }

    // The listing captures copies and calls a static function, so a later StartSearch can change
    // pattern_ while it runs.
    const int32_t stopId = stopButtonId_;
    const int32_t anchor = searchFieldId_;
    Listing().Start([folder = folder_, stopId, anchor, recursive, pattern](FileQueryListing& listing) {
        // An earlier listing that ended after this search began has hidden the button.
        listing.Menu()->PostEvent(stopId, GUICode::SetVisible, GUIElementValue::CreateBool(true));
        SearchFolder(listing, folder, anchor, recursive, pattern);
        listing.Menu()->PostEvent(stopId, GUICode::SetVisible, GUIElementValue::CreateBool(false));
    });
}

int32_t FileQueryManagerSearch::SearchFolder(FileQueryListing& listing, const std::string& folder, int32_t anchor,
                                             bool recursive, const std::string& pattern)
{
    int32_t count = 0;
    std::vector<FolderItem> items;
    // A folder that can't be read counts as empty, and the level above goes on with its next
    // folder.
    if (!ReadFolder(folder, items))
        return 0;

    // Every sub-level is given this level's anchor, so the sub-folder read last
    // ends up first.
    int32_t folderAnchor = anchor;
    for (const FolderItem& item : items) {
        if (listing.StopRequested())
            break;
        // Folders go first and are not matched against the pattern; files wait for the second
        // pass.
        if (!item.directory)
            continue;
        const std::string path = JoinPath(folder, item.name);
        if (recursive) {
            // A link may lead back up the tree: the search stays on real folders.
            if (item.link)
                continue;
            count += SearchFolder(listing, path, anchor, recursive, pattern);
            if (count > MaxFileEntries)
                break;
        } else {
            const int32_t id = listing.AddEntry(item.name, path, false, GUICode::InsertAfter, folderAnchor,
                                                SmallFontSize, FileIcon::Folder);
            if (id < 0)
                break;
            folderAnchor = id;
        }
    }

    // Plain listing of folders A, B and file f: the anchor has moved to B, giving A, B, f. In a
    // recursive search it is still the search field, so f lands above all that the sub-levels
    // inserted.
    int32_t fileAnchor = folderAnchor;
    for (const FolderItem& item : items) {
        if (item.directory || !MatchesFilePattern(pattern, item.name))
            continue;
        const int32_t id = listing.AddEntry(item.name, JoinPath(folder, item.name), true, GUICode::InsertAfter,
                                            fileAnchor, SmallFontSize, GetFileIcon(item.name));
        if (id < 0)
            break;
        fileAnchor = id;
        // If the sub-levels already returned 1001, one matching file here makes 1002 and ends this
        // level too.
        if (++count > MaxFileEntries)
            break;
    }
    return count;
}

void FileQueryManagerSearch::OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code,
                                        ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr value2)
{
    // Entry events are taken first; an event without an element ends here, since the id is needed
    // below.
    if (HandleEntryEvent(element, code, value, value2) || !element)
        return;
    const int32_t id = element->GetId();
    if (id == parentElementId_ && code == GUICode::FocusGained) {
        // The user went back up to the parent: the listing goes.
        Stop();
        // The ids are kept, so a later StartSearch can build both elements again under them.
        GetMenu()->PostEvent(stopButtonId_, GUICode::Remove);
        GetMenu()->PostEvent(searchFieldId_, GUICode::Remove);
        RemoveResultElements();
    } else if (id == searchFieldId_ && code == GUICode::TextEditEnded) {
        // A missing or non-text value counts as empty and becomes "*", so clearing the field
        // brings back the plain listing; "*.zip" searches the tree.
        std::string pattern = value && value->type == GUIElementValue::String ? value->stringValue : std::string();
        if (pattern.empty())
            pattern.push_back('*');
        Stop();
        StartSearch(pattern != "*", pattern);
    } else if (id == stopButtonId_ && code == GUICode::ButtonPressed) {
        Stop();
    }
}

void FileQueryManagerSearch::Open(int32_t elementId, const std::string& folder)
{
    // The new child takes its ids before the assignment lets go of the old one, so the two never
    // share an id.
    child_ = MakeFileQueryManagerSearch(GetMenu(), elementId, folder, GetCallback(), GetPool());
    child_->StartSearch(false, pattern_);
}

void FileQueryManagerSearch::Close()
{
    if (child_) {
        child_->Stop();
        child_.reset();
    }
}
