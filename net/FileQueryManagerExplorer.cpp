/*
 * Shows one folder's content as child entries of a menu element. StartExplore splits a path into
 * folder and pattern and queues ListFolder as the listing job, which works on its own copies and
 * reaches the menu only through the listing. Menu events go to the base class first, which calls
 * Open and Close here to manage a single child browser of the same kind.
 */
#include "net/FileQueryManagerExplorer.h"

#include <vector>

#include "menu/GUIElement.h"
#include "menu/GUIEvent.h"
#include "net/FileIcons.h"

using ZARNMenu::GUICode;

FileQueryManagerExplorer::FileQueryManagerExplorer(ZARNMenu::GUIManager* menu, IFileQueryManagerCallback* callback,
                                                   zarn::platform::WorkPool& pool)
    : FileQueryManager(menu, callback, pool)
{
}

FileQueryManagerExplorer::~FileQueryManagerExplorer()
{
    // The base destructor then stops the listing and removes the entries; its own call of
    // StopListening finds nothing left to do.
    StopListening();
}

int32_t FileQueryManagerExplorer::GetElementId() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return elementId_;
}

void FileQueryManagerExplorer::StartExplore(int32_t elementId, const std::string& path)
{
    if (path.empty())
        return;
    const size_t slash = path.find_last_of('/');
    // The folder keeps its closing separator; "" is the working folder.
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (pattern.empty())
        pattern.push_back('*');
    {
        std::lock_guard<std::mutex> guard(lock_);
        elementId_ = elementId;
    }
    // Everything is captured by value and the browser itself is not, since the job may still run
    // after the browser is gone.
    Listing().Start([elementId, folder, pattern](FileQueryListing& listing) {
        ListFolder(listing, elementId, folder, pattern);
    });
}

void FileQueryManagerExplorer::ListFolder(FileQueryListing& listing, int32_t elementId, const std::string& folder,
                                          const std::string& pattern)
{
    std::vector<FolderItem> items;
    if (!ReadFolder(folder, items))
        return;
    // Folders appear only for the plain "*" pattern, ahead of the files, and do not count toward
    // the file limit. A narrower pattern such as "*.d64" lists files alone.
    if (pattern == "*") {
        for (const FolderItem& item : items) {
            if (!item.directory)
                continue;
            // A negative id means the listing is to stop, so the remaining names are dropped.
            if (listing.AddEntry(item.name, JoinPath(folder, item.name), false, GUICode::AddChild, elementId,
                                 SmallFontSize, FileIcon::Folder) < 0)
                return;
        }
    }
    int32_t count = 0;
    for (const FolderItem& item : items) {
        if (item.directory || !MatchesFilePattern(pattern, item.name))
            continue;
        if (listing.AddEntry(item.name, JoinPath(folder, item.name), true, GUICode::AddChild, elementId, 0,
                             GetFileIcon(item.name)) < 0)
            return;
        // Tested after the entry is added: with a limit of 1000, the 1001st file is still shown
        // and then the listing ends.
        if (++count > MaxFileEntries)
            return;
    }
}

void FileQueryManagerExplorer::OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code,
                                          ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr value2)
{
    if (HandleEntryEvent(element, code, value, value2))
        return;
    // The user left the listing for its element: no more entries are needed.
    if (element && code == GUICode::FocusGained && element->GetId() == GetElementId())
        Stop();
}

void FileQueryManagerExplorer::Open(int32_t elementId, const std::string& folder)
{
    // The assignment releases an earlier child, which keeps this browser to one child at a time.
    child_ = std::make_shared<FileQueryManagerExplorer>(GetMenu(), GetCallback(), GetPool());
    // With its closing separator the path names the folder's content, not the
    // folder as a file of its parent.
    child_->StartExplore(elementId, folder.empty() || folder.back() == '/' ? folder : folder + "/");
}

// Does nothing without a child. Releasing the last reference runs the child's destructor, which
// takes its entries and buttons out of the menu and in turn releases its own child.
void FileQueryManagerExplorer::Close()
{
    if (child_) {
        child_->Stop();
        child_.reset();
    }
}
