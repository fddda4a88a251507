// Downloads of missing ROM images: which menu element fetches which file, the
// URL on the ROM host, the check a downloaded image must pass before it counts,
// and its installation as the ROM setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/InternetHosts.h"

class ConfigurationMap;
class InternetDownloadManager;
namespace ZARNMenu {
class GUIManager;
}

// The element that shows the ROM downloads' progress.
inline constexpr int32_t RomDownloadStatusElement = 1523;

struct RomDownloadEntry {
    int32_t elementId;
    const char* fileName;          // on the server and as first choice in the ROM folder
    const char* settingKey;        // in the section "ROM"
    int32_t warningMessageId;      // the missing-ROM message it ends
    bool (*validate)(const std::string& path, std::string& message);
};

// 1015 Kernal, 1524 BASIC, 1525 character ROM, 1526 1541 $C000, 1527 1541 $E000;
// null for any other element.
const RomDownloadEntry* FindRomDownload(int32_t elementId);

// The ROM host followed by "/Download/ROMs/" and the file name.
bool MakeRomDownloadUrl(const InternetHosts& hosts, int32_t elementId, std::string& url, std::string& error);

// The file check of the ROM download manager: the image's size and first bytes.
// A refused image's message says it was refused and removed, why, and that the
// ROM in use is kept.
bool CheckDownloadedRom(int32_t elementId, const std::string& path, std::string& message);

// A download manager bound to the status element whose downloads must pass
// CheckDownloadedRom.
std::shared_ptr<InternetDownloadManager> MakeRomDownloadManager(ZARNMenu::GUIManager* menu);

// Stores a checked download as the ROM of the element's kind: its key in the ROM
// section takes the path and the missing-ROM message goes. The machine's loaded
// ROMs are not touched. False for an element that is no ROM download.
bool InstallDownloadedRom(int32_t elementId, const std::string& path, ConfigurationMap& romSection,
                          ZARNMenu::GUIManager* menu);
