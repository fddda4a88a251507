// FileQueryListing: what a file browser's work items share with it. A listing
// runs as a work item of a WorkPool and makes menu entries only through posted
// menu requests; the browser reads the entries on the menu thread.
//
// The work item holds this object, not the browser: destroying a browser while
// it lists only asks the listing to stop, and everything the item touches stays
// valid until it has returned. The menu manager must outlive the pool's items.
//
// One listing at a time: a start while one runs asks it to stop and queues the
// new one, which begins when the old one has ended (a later start replaces a
// queued one).
//
// Entries in flight: an entry is recorded before its requests are posted. When
// RemoveEntries takes it out meanwhile, its removal might be queued ahead of its
// creation, so the work item removes it itself, after its own requests, and only
// then gives its id back. Removing the entries also ends the running listing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZARNMenu {
class GUIManager;
}
namespace zarn::platform {
class WorkPool;
}

// One name of a folder.
struct FolderItem {
    std::string name;
    bool directory = false;  // a folder, or a link to one
    bool link = false;       // a symbolic link
};

// The folder's names, those beginning with "." left out, ordered by name without
// regard to case. False (and nothing) when the folder cannot be read.
bool ReadFolder(const std::string& folder, std::vector<FolderItem>& items);
// A file name pattern: "*" and "?" are wildcards, every other character stands for
// itself; letters match without regard to case.
bool MatchesFilePattern(const std::string& pattern, const std::string& name);
// The folder and the name joined by one separator; the name alone for no folder.
std::string JoinPath(const std::string& folder, const std::string& name);

class FileQueryListing : public std::enable_shared_from_this<FileQueryListing> {
public:
    using Job = std::function<void(FileQueryListing&)>;

    // Made with std::make_shared. `menu` and `pool` must outlive the work items.
    FileQueryListing(ZARNMenu::GUIManager* menu, zarn::platform::WorkPool& pool);
    FileQueryListing(const FileQueryListing&) = delete;
    FileQueryListing& operator=(const FileQueryListing&) = delete;

    ZARNMenu::GUIManager* Menu() const { return menu_; }

    // --- the browser's side (any thread) ---
    void Start(Job job);
    // Asks a running listing to stop; a queued one is dropped.
    void Stop();
    bool IsRunning() const;
    // Posts the removal of every entry, gives their ids back and ends the running
    // listing.
    void RemoveEntries();
    // Whether the element is one of the entries; `path` gets its folder or file path.
    bool FindEntry(int32_t id, std::string* path = nullptr) const;

    // --- the work item's side ---
    bool StopRequested() const;
    // One entry: a run-time id, recorded with its path, then the requests
    // 36 (create a group titled `name`), `placeCode` (49 add child, 46 insert after)
    // on `placeId`, 20 and 22 with the path when `isFile`, 21 with `fontSize` when
    // it is not 0, and 45 with the icon. -1 when the listing is to stop.
    int32_t AddEntry(const std::string& name, const std::string& path, bool isFile, int32_t placeCode,
                     int32_t placeId, int32_t fontSize, int32_t icon);

private:
    void Run(Job job);

    struct Entry {
        std::string path;
        bool posted = false;  // every request of its creation is queued
    };

    ZARNMenu::GUIManager* menu_;  // not owned
    zarn::platform::WorkPool& pool_;

    mutable std::mutex lock_;
    bool running_ = false;
    Job pending_;
    std::map<int32_t, Entry> entries_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> removals_{0};  // RemoveEntries calls so far
    uint64_t removalsAtStart_ = 0;        // the work item's: removals_ when its job began
};
