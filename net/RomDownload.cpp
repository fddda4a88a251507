/*
 * Ties a menu element's number to one ROM image through a single table, where the URL, the check
 * and the installation all look it up. The download manager gets CheckDownloadedRom as its file
 * check. InstallDownloadedRom does not check the image again, so it must be given a path that has
 * passed.
 */
#include "net/RomDownload.h"

#include <string_view>

#include "core/Configuration.h"
#include "core/String.h"
#include "drive/ROMCheck.h"
#include "menu/GUIManager.h"
#include "net/InternetDownloadManager.h"

namespace {

// The setting key serves twice: as the configuration key and as the ROM's name in the refusal
// message.
const RomDownloadEntry Entries[] = {
    {1015, KernalROMFileName, "Kernal", 1, &ValidateKernalROM},
    {1524, BasicROMFileName, "Basic", 2, &ValidateBasicROM},
    {1525, CharROMFileName, "Char", 3, &ValidateCharROM},
    {1526, Drive1541C000ROMFileName, "1541.C000", 4, &Validate1541C000ROM},
    {1527, Drive1541E000ROMFileName, "1541.E000", 5, &Validate1541E000ROM},
};

}  // namespace

const RomDownloadEntry* FindRomDownload(int32_t elementId)
{
    for (const RomDownloadEntry& entry : Entries)
        if (entry.elementId == elementId)
            return &entry;
    return nullptr;
}

bool MakeRomDownloadUrl(const InternetHosts& hosts, int32_t elementId, std::string& url, std::string& error)
{
    const RomDownloadEntry* entry = FindRomDownload(elementId);
    if (!entry) {
        error = FormatString("Element %d downloads no ROM", elementId);
        return false;
    }
    std::string root;
    if (!CheckServiceRoot(hosts.romHost, ROMHostKey, root, error))
        return false;
    // No separator is added between the three pieces; the folder path brings its own slashes. The
    // URL is written only after the root was accepted.
    url = root + ROMFolderPath + entry->fileName;
    return true;
}

bool CheckDownloadedRom(int32_t elementId, const std::string& path, std::string& message)
{
    const RomDownloadEntry* entry = FindRomDownload(elementId);
    if (!entry) {
        message = FormatString("Element %d downloads no ROM", elementId);
        return false;
    }
    if (entry->validate(path, message))
        return true;
    // The check's own text warns of a ROM about to be used; a refused download is
    // removed and changes nothing, which is what the user must hear.
    static constexpr std::string_view UseWarning = " Emulation may not work as expected!";
    // The size test keeps the subtraction from wrapping below zero for short messages.
    if (message.size() >= UseWarning.size() &&
        message.compare(message.size() - UseWarning.size(), UseWarning.size(), UseWarning) == 0)
        message.erase(message.size() - UseWarning.size());
    // The reason is placed inside a sentence: "Bad size. Emulation may not work as expected!"
    // shrinks to "Bad size", and the format below adds the full stop.
    while (!message.empty() && (message.back() == '.' || message.back() == '!'))
        message.pop_back();
    // The old message is an argument of its own replacement; this works because FormatString
    // builds a new string before the assignment.
    message = FormatString("The downloaded %s ROM was refused and removed: %s. The %s ROM in use is kept.",
                           entry->settingKey, message.c_str(), entry->settingKey);
    return false;
}

std::shared_ptr<InternetDownloadManager> MakeRomDownloadManager(ZARNMenu::GUIManager* menu)
{
    auto manager = MakeInternetDownloadManager(menu, RomDownloadStatusElement);
    manager->SetFileCheck(&CheckDownloadedRom);
    return manager;
}

bool InstallDownloadedRom(int32_t elementId, const std::string& path, ConfigurationMap& romSection,
                          ZARNMenu::GUIManager* menu)
{
    const RomDownloadEntry* entry = FindRomDownload(elementId);
    if (!entry)
        return false;
    // Unknown elements have returned by now, so the section is changed only for a ROM of the
    // table. The menu may be null; the setting is stored all the same.
    romSection.SetWString(entry->settingKey, path);
    if (menu)
        menu->RemoveMessage(entry->warningMessageId);
    return true;
}
