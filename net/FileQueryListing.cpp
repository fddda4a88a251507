/*
 * Reads folders, matches names, and runs listing jobs one after another on a worker pool while
 * recording the menu entries they create. Start submits Run, which executes the job and then any
 * job queued meanwhile; the job calls AddEntry for each name it wants shown. The mutex guards the
 * running flag, the queued job and the entry map, while the stop flag and the removal counter are
 * atomic so that a job can poll them without locking. Menu requests are posted with the mutex
 * released.
 */
#include "net/FileQueryListing.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <strings.h>
#include <system_error>

#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/WorkPool.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

// Only a failure to open the folder gives false. An error while stepping through it ends the
// reading, and the names gathered so far are still sorted and returned with true.
bool ReadFolder(const std::string& folder, std::vector<FolderItem>& items)
{
    namespace fs = std::filesystem;
    items.clear();
    std::error_code error;
    // An empty folder name stands for the working folder, in agreement with JoinPath, which then
    // returns the bare name.
    fs::directory_iterator it(folder.empty() ? "." : folder, error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        FolderItem item;
        item.name = it->path().filename().string();
        if (item.name.empty() || item.name[0] == '.')
            continue;
        // A failed query reads as false, so a link whose target is gone is listed as a file.
        // is_directory follows links, which is why a link to a folder has both flags set.
        std::error_code ignored;
        item.link = it->is_symlink(ignored);
        item.directory = it->is_directory(ignored);
        items.push_back(std::move(item));
    }
    // Directory order is whatever the file system keeps; listings should not depend on it.
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) {
        const int folded = strcasecmp(a.name.c_str(), b.name.c_str());
        // Names that differ only in case compare equal when folded; the exact comparison then
        // gives them a fixed order, "Readme" before "readme".
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return true;
}

bool MatchesFilePattern(const std::string& pattern, const std::string& name)
{
    // fnmatch would read "[...]" as a set and "\" as an escape; names such as
    // "Game [1].d64" must match themselves.
    std::string glob;
    glob.reserve(pattern.size());
    // "[[]" is a set holding only "[", so "Game [1].d64" becomes "Game [[]1].d64". A "]" outside a
    // set already stands for itself.
    for (char c : pattern) {
        if (c == '[')
            glob += "[[]";
        else
            glob += c;
    }
    return fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

FileQueryListing::FileQueryListing(ZARNMenu::GUIManager* menu, zarn::platform::WorkPool& pool)
    : menu_(menu), pool_(pool)
{
}

// Returns without waiting for the job. The test of running_ and the queuing share one lock with
// the end of Run, so a job is either picked up by the current loop or submitted anew.
void FileQueryListing::Start(Job job)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (running_) {
            stop_ = true;
            pending_ = std::move(job);
            return;
        }
        running_ = true;
        stop_ = false;
    }
    auto self = shared_from_this();
    if (!pool_.Submit([self, job = std::move(job)]() mutable { self->Run(std::move(job)); })) {
        std::lock_guard<std::mutex> guard(lock_);
        // No work item will clear the flag in this case; left set, it would make later starts
        // queue behind a job that does not exist.
        running_ = false;
    }
}

void FileQueryListing::Run(Job job)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Removals made before this point do not concern the new job; a later one makes the
            // counter differ and ends it.
            removalsAtStart_ = removals_.load();
        }
        job(*this);
        std::lock_guard<std::mutex> guard(lock_);
        if (!pending_) {
            running_ = false;
            stop_ = false;
            return;
        }
        job = std::move(pending_);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly;
        // otherwise the next pass might take it for another queued job.
        pending_ = nullptr;
        // The stop request was meant for the job that has just ended, not for the one about to
        // run.
        stop_ = false;
    }
}

void FileQueryListing::Stop()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) {
        stop_ = true;
        pending_ = nullptr;
    }
}

bool FileQueryListing::IsRunning() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

bool FileQueryListing::StopRequested() const
{
    // The counter catches what the flag does not: if it was 3 when the job began and RemoveEntries
    // makes it 4, the job stays stopped until it returns.
    return stop_.load() || removals_.load() != removalsAtStart_;
}

void FileQueryListing::RemoveEntries()
{
    std::vector<int32_t> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Raised under the same lock as AddEntry's check: an entry is either recorded before this
        // and erased below, or refused.
        ++removals_;
        for (const auto& [id, entry] : entries_)
            if (entry.posted)
                removed.push_back(id);
        // Entries still in flight are removed by their work item (AddEntry).
        entries_.clear();
    }
    // The lock is let go first: the menu thread may be draining, and a post waits for it.
    for (int32_t id : removed) {
        // The removal is queued before the id is given back, so a new element that receives the
        // same id cannot have its creation queued ahead of it.
        menu_->PostEvent(id, GUICode::Remove);
        menu_->FreeElementId(id);
    }
}

bool FileQueryListing::FindEntry(int32_t id, std::string* path) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return false;
    if (path)
        *path = it->second.path;
    return true;
}

int32_t FileQueryListing::AddEntry(const std::string& name, const std::string& path, bool isFile,
                                   int32_t placeCode, int32_t placeId, int32_t fontSize, int32_t icon)
{
    int32_t id = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checked and recorded under one lock, so that no removal can fall between the two and
        // leave an entry behind.
        if (StopRequested())
            return -1;
        id = menu_->AllocateElementId();
        entries_[id] = Entry{path, false};
    }
    // The group is created first because the requests after it address it by its id.
    menu_->PostEvent(ZARNMenu::ManagerId, GUICode::CreateGroup, GUIElementValue::CreateInt(id),
                     GUIElementValue::CreateString(name));
    menu_->PostEvent(placeId, placeCode, GUIElementValue::CreateInt(id));
    if (isFile) {
        menu_->PostEvent(id, GUICode::SetDescription, GUIElementValue::CreateString(path));
        menu_->PostEvent(id, GUICode::SetTag, GUIElementValue::CreateString(path));
    }
    if (fontSize != 0)
        menu_->PostEvent(id, GUICode::SetFontSize, GUIElementValue::CreateInt(fontSize));
    menu_->PostEvent(id, GUICode::SetIcon, GUIElementValue::CreateInt(icon));
    {
        // The id has not been given back since it was recorded, so finding it means the entry
        // still stands; a missing one was taken out by RemoveEntries while the requests were being
        // posted.
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(id);
        if (it != entries_.end()) {
            it->second.posted = true;
            return id;
        }
    }
    menu_->PostEvent(id, GUICode::Remove);
    menu_->FreeElementId(id);
    return -1;
}
