// FileQueryManager: the base of the two file browsers of the menu, which show
// folders and files as menu entries (FileQueryManagerExplorer: one folder under a
// given element; FileQueryManagerSearch: a folder, or a search of its tree, with a
// Stop button and a search field). Listings run as work items of a WorkPool and
// create entries only through posted menu requests (FileQueryListing.h).
//
// On the menu thread, every browser is a menu listener that reacts to events on
// its own elements (HandleEntryEvent first): entering a folder entry opens a child
// browser under it (at most one per browser; the focus reaching any entry of the
// browser closes it again), entering a file entry adds its action buttons once,
// and pressing one calls IFileQueryManagerCallback::OnFileAction with the file's
// full path.
//
// Browsers are made with std::make_shared; whoever releases one stops it first.
// The menu manager, the callback and the pool must outlive every browser and its
// work items.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "menu/IGUIEvent.h"
#include "net/FileQueryListing.h"
#include "net/IFileQueryManagerCallback.h"

namespace ZARNMenu {
class GUIManager;
}

class FileQueryManager : public ZARNMenu::IGUIEvent {
public:
    static constexpr int32_t MaxFileEntries = 1000;  // a level ends after the entry that passes it
    static constexpr int32_t SmallFontSize = 10;

    ~FileQueryManager() override;
    FileQueryManager(const FileQueryManager&) = delete;
    FileQueryManager& operator=(const FileQueryManager&) = delete;

    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr value,
                    ZARNMenu::GUIValuePtr value2) override = 0;
    // Lists the folder under the element in a child browser of the same kind.
    virtual void Open(int32_t elementId, const std::string& folder) = 0;
    // Stops and releases the child browser.
    virtual void Close() = 0;

    // Removes every entry and action button of this browser from the menu and gives
    // their ids back; a running listing ends.
    void RemoveResultElements();
    // Asks a running listing to stop.
    void Stop();
    bool IsRunning() const { return listing_->IsRunning(); }

    ZARNMenu::GUIManager* GetMenu() const { return menu_; }
    IFileQueryManagerCallback* GetCallback() const { return callback_; }
    zarn::platform::WorkPool& GetPool() const { return pool_; }

protected:
    // Registers as menu listener.
    FileQueryManager(ZARNMenu::GUIManager* menu, IFileQueryManagerCallback* callback,
                     zarn::platform::WorkPool& pool);
    // Unregisters; the final classes call it first in their destructors, so that no
    // notification reaches a browser that is partly destroyed.
    void StopListening();

    // Action buttons, folder and file entries; true when the event was taken.
    bool HandleEntryEvent(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                          const ZARNMenu::GUIValuePtr& value, const ZARNMenu::GUIValuePtr& value2);

    FileQueryListing& Listing() { return *listing_; }

private:
    bool AddActionButtons(const std::shared_ptr<ZARNMenu::GUIElement>& entry, const std::string& path);

    std::map<int32_t, int32_t> actionButtons_;  // button id -> action; menu thread
    std::shared_ptr<FileQueryListing> listing_;  // entry ids and flags, shared with the work items

    // not state
    ZARNMenu::GUIManager* menu_;             // not owned
    IFileQueryManagerCallback* callback_;    // not owned
    zarn::platform::WorkPool& pool_;
    bool listening_ = false;
};
