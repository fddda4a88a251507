/*
 * Looks up menu texts by key in one mutex-guarded map shared by the whole process, falling back to
 * the key itself.
 */
#include "menu/GUITextTable.h"

namespace ZARNMenu {

GUITextTable& GUITextTable::Instance()
{
    static GUITextTable table;
    return table;
}

std::string GUITextTable::Get(const std::string& key)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = texts_.find(key);
    return it == texts_.end() ? key : it->second;
}

// Takes no lock itself: the mutex is not recursive, so locking here would deadlock a caller that
// already holds Lock().
bool GUITextTable::InsertLocked(const std::string& key, const std::string& text)
{
    return texts_.emplace(key, text).second;
}

void GUITextTable::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    texts_.clear();
}

std::string GetGUIText(const std::string& key)
{
    return GUITextTable::Instance().Get(key);
}

std::string ResolveTextReference(const std::string& text)
{
    if (text.size() >= 2 && text[0] == '#' && text[1] == '#')
        return GetGUIText(text.substr(2));
    return text;
}

}  // namespace ZARNMenu
