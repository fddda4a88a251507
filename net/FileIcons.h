// What the file browser shows for a file and offers to do with it, by the file's
// extension: its menu icon and the action buttons under its entry.
//
// The extension is tested as a key: with its dot, lower-cased, a dot appended
// ("Game.D64" gives ".d64."), compared with one extension or looked for in a list
// text such as ".g64.d64.". A name without extension matches nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Menu icons of the browser's entries and buttons.
namespace FileIcon {
inline constexpr int32_t None = 0;
inline constexpr int32_t Folder = 304;
inline constexpr int32_t Drive8 = 311;
inline constexpr int32_t Drive9 = 312;
inline constexpr int32_t Document = 317;
inline constexpr int32_t Snapshot = 319;
inline constexpr int32_t Template3D = 320;
inline constexpr int32_t Archive = 348;
inline constexpr int32_t Tape = 363;
inline constexpr int32_t Cartridge = 364;
inline constexpr int32_t D64 = 365;
inline constexpr int32_t G64 = 366;
inline constexpr int32_t Script = 367;
inline constexpr int32_t Program = 368;
inline constexpr int32_t Sound = 369;
inline constexpr int32_t Video = 370;
inline constexpr int32_t Picture = 371;
inline constexpr int32_t Text = 372;
inline constexpr int32_t Pdf = 373;
inline constexpr int32_t Stop = 374;
inline constexpr int32_t Search = 375;
inline constexpr int32_t StateRecording = 430;
}  // namespace FileIcon

// Action numbers handed to IFileQueryManagerCallback::OnFileAction.
namespace FileAction {
inline constexpr int32_t LoadProgram = 1;
inline constexpr int32_t LoadTape = 2;
inline constexpr int32_t InsertCartridge = 3;
inline constexpr int32_t InsertDrive8 = 4;
inline constexpr int32_t InsertDrive9 = 5;
inline constexpr int32_t Decompress = 6;
inline constexpr int32_t OpenDocument = 7;
inline constexpr int32_t Activate3DTemplate = 8;
inline constexpr int32_t LoadState = 9;
inline constexpr int32_t LoadStateRecording = 10;
inline constexpr int32_t LoadScript = 11;
}  // namespace FileAction

// The archive extensions, and the inert kinds that may be handed to the desktop's
// opener.
inline constexpr const char* ArchiveExtensionKeys = ".zip.rar.arj.lza.lha.tar.gz.bz2.z.";
inline constexpr const char* DocumentExtensionKeys = ".txt.pdf.log.nfo.bmp.jpg.png.jpeg.wav.mp4.mp3.";

// ".d64." for "Game.D64"; empty when the name has no extension.
std::string FileExtensionKey(const std::string& name);
// Whether the name's key is one of the list text's entries.
bool ExtensionKeyIn(const std::string& name, const char* keys);

int32_t GetFileIcon(const std::string& name);

struct FileActionButton {
    std::string title;  // the menu text of a key, or a literal
    int32_t icon;
    int32_t action;
};
// The buttons for a file in the order they appear; empty when the file has none.
std::vector<FileActionButton> GetFileActions(const std::string& name);
