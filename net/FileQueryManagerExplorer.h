// FileQueryManagerExplorer: lists one folder, or the files of one pattern in it,
// as children of a given menu element: first its sub-folders (only for the
// pattern "*"), then its files, at most 1001 file entries. The application keeps
// one to show a finished download, or the folder it was unpacked into, under the
// search result it came from; every folder entry entered gets a child explorer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/FileQueryManager.h"

class FileQueryManagerExplorer final : public FileQueryManager {
public:
    FileQueryManagerExplorer(ZARNMenu::GUIManager* menu, IFileQueryManagerCallback* callback,
                             zarn::platform::WorkPool& pool);
    ~FileQueryManagerExplorer() override;

    // Lists the path's folder under the element, with the path's file name as the
    // pattern ("*" when the path ends in "/"). A running listing is asked to stop;
    // the new one begins after it. Any thread.
    void StartExplore(int32_t elementId, const std::string& path);

    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr value,
                    ZARNMenu::GUIValuePtr value2) override;
    void Open(int32_t elementId, const std::string& folder) override;
    void Close() override;

    int32_t GetElementId() const;

private:
    static void ListFolder(FileQueryListing& listing, int32_t elementId, const std::string& folder,
                           const std::string& pattern);

    mutable std::mutex lock_;  // StartExplore comes from download threads too
    int32_t elementId_ = -1;   // the element of the latest listing

    std::shared_ptr<FileQueryManagerExplorer> child_;  // menu thread
};
