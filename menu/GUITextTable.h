// The process-wide table of localised texts: filled once from the "Strings" section of
// GUI.xml, read by the menu and by everything that shows a menu text.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace ZARNMenu {

class GUITextTable {
public:
    static GUITextTable& Instance();

    // The text of the key, or the key itself when the table lacks it.
    std::string Get(const std::string& key);

    // The reader fills the table while holding the lock for a whole section.
    std::mutex& Lock() { return lock_; }
    // Callers hold Lock(). False when the key is present already (nothing changes).
    bool InsertLocked(const std::string& key, const std::string& text);

    // The program never empties the table; tests that load several files do.
    void Clear();

private:
    GUITextTable() = default;

    std::mutex lock_;
    std::map<std::string, std::string> texts_;
};

// GUITextTable::Instance().Get(key).
std::string GetGUIText(const std::string& key);

// "##key" becomes GetGUIText("key") (so an unknown key shows without the "##");
// every other text, "#" and "" included, stays as it is.
std::string ResolveTextReference(const std::string& text);

}  // namespace ZARNMenu
