// The command line: options that override single settings for one run, and the run
// modes that have no setting (test mode, cycle limit, exit screenshot, autorun).
// ParseCommandLine fills the ArgumentMap; each start-up step looks up its keys and
// lets a present key win over the setting it shadows.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "menu/GUIElementValue.h"

// Option key -> shared value (bool, string or int). Keys compare exactly; a key
// occurs once and its first occurrence on the command line wins.
using ArgumentMap = std::map<std::string, ZARNMenu::GUIValuePtr>;

namespace ArgumentKey {
inline constexpr const char* DiskImagePath = "DISK_IMAGE_PATH";
inline constexpr const char* RomKernalPath = "ROM_KERNAL_PATH";
inline constexpr const char* RomBasicPath = "ROM_BASIC_PATH";
inline constexpr const char* RomCharPath = "ROM_CHAR_PATH";
inline constexpr const char* Rom1541C000Path = "ROM_1541C000_PATH";
inline constexpr const char* Rom1541E000Path = "ROM_1541E000_PATH";
inline constexpr const char* Reu = "REU";
inline constexpr const char* AutoPause = "AUTOPAUSE";
inline constexpr const char* Ntsc = "NTSC";
inline constexpr const char* Console = "CONSOLE";
inline constexpr const char* FullScreen = "FULLSCREEN";
inline constexpr const char* Drive8 = "DRIVE8";
inline constexpr const char* Drive9 = "DRIVE9";
inline constexpr const char* Warp = "WARP";
inline constexpr const char* Silent = "SILENT";
inline constexpr const char* StopCycles = "STOP_CYCLES";
inline constexpr const char* TestMode = "TEST_MODE";
inline constexpr const char* Telnet = "TELNET";
inline constexpr const char* ExitScreenshot = "EXIT_SCREENSHOT";
inline constexpr const char* DiskImageDrive8 = "DISK_IMAGE_DRIVE8";
inline constexpr const char* DiskImageDrive9 = "DISK_IMAGE_DRIVE9";
inline constexpr const char* Program = "PROGRAM";
inline constexpr const char* AutoRun = "AUTO_RUN";
inline constexpr const char* Cartridge = "CARTRDIGE";  // spelled so in every stored map
inline constexpr const char* VR = "VR";
}  // namespace ArgumentKey

// Results of ParseCommandLine besides the index of a bad argument (0 or more).
inline constexpr int32_t ArgumentsAccepted = -1;
inline constexpr int32_t ArgumentsUsagePrinted = -2;

// Visits argv[1..argc-1]; -1 when all were accepted, -2 after -h or -?, else the
// index of the argument that stopped parsing (its message and the usage printed).
int32_t ParseCommandLine(ArgumentMap& arguments, int32_t argc, const char* const* argv);

// The usage text on standard output, uncoloured and not logged.
void PrintUsage();
// The usage text itself.
const char* UsageText();

// The value stored under the key, or an empty pointer.
ZARNMenu::GUIValuePtr FindArgument(const ArgumentMap& arguments, const char* key);
