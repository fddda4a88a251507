// FileQueryManagerSearch: lists a folder below a parent menu element, after a Stop
// button and a search field that it puts first under the parent. The pattern "*"
// lists the folder's sub-folders and files; any other typed pattern searches the
// whole folder tree for matching file names (a name without wildcards finds files
// of exactly that name). Symbolic links to folders are not followed by the search.
//
// Order below the search field: a level's own files come right after it, then the
// entries of its sub-folders, the sub-folder read last first. Each level ends
// after the file entry that passes 1000, counting what its sub-levels added.
//
// The application makes one for the library folder when the library group is
// entered; entering a folder entry makes a child search with its own Stop button
// and search field under that entry, which go with the child.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/FileQueryManager.h"

class FileQueryManagerSearch final : public FileQueryManager {
public:
    // Takes the two run-time ids of the Stop button and the search field.
    FileQueryManagerSearch(ZARNMenu::GUIManager* menu, int32_t parentElementId, const std::string& folder,
                           IFileQueryManagerCallback* callback, zarn::platform::WorkPool& pool);
    // Removes the Stop button, the search field and the entries, and frees the ids.
    ~FileQueryManagerSearch() override;

    // On the menu thread. Does nothing when the parent element is not in the menu.
    void StartSearch(bool recursive, const std::string& pattern);

    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr value,
                    ZARNMenu::GUIValuePtr value2) override;
    void Open(int32_t elementId, const std::string& folder) override;
    void Close() override;

    int32_t GetStopButtonId() const { return stopButtonId_; }
    int32_t GetSearchFieldId() const { return searchFieldId_; }
    const std::string& GetPattern() const { return pattern_; }
    bool IsRecursive() const { return recursive_; }

private:
    // Adds the level's entries after `anchor`; returns the file entries added here
    // and below.
    static int32_t SearchFolder(FileQueryListing& listing, const std::string& folder, int32_t anchor, bool recursive,
                                const std::string& pattern);

    int32_t parentElementId_;
    int32_t stopButtonId_;
    int32_t searchFieldId_;
    std::string folder_;
    std::string pattern_ = "*";
    bool recursive_ = false;
    std::shared_ptr<FileQueryManagerSearch> child_;
};

// One allocation, shared.
std::shared_ptr<FileQueryManagerSearch> MakeFileQueryManagerSearch(ZARNMenu::GUIManager* menu, int32_t parentElementId,
                                                                   const std::string& folder,
                                                                   IFileQueryManagerCallback* callback,
                                                                   zarn::platform::WorkPool& pool);
