// Menu actions on the two drives (power, discs, write protection), the files the
// menu saves and opens (disc images, snapshots, the BASIC program, any loadable
// file), the disc library's browser, the chosen folders, ROM files and 7-Zip, and
// what the shell opens (folders, logs, web pages). Dialogs block the window thread
// as a modal dialog does; the emulation runs on.
//
// Power, disc and write-protect changes go through the drive's own operations,
// which park the clock around the part that touches the running machine.
#include <filesystem>

#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "drive/DiscDrive1541.h"
#include "drive/IDisc.h"
#include "drive/MachineSnapshot.h"
#include "drive/MediaImage.h"
#include "drive/ROMCheck.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileQueryManagerSearch.h"
#include "platform/WorkPool.h"

using ZARNMenu::GetGUIText;
using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::ValueBool;
using ZARNMenu::ValueInt;

namespace {

namespace DriveElement {
// Ids of the menu elements, matched in OnDriveAction. LibraryPath, LogPath and SevenZipPath raise
// nothing there: they are the texts that a finished folder or file choice updates through Post.
constexpr int32_t PowerDrive8 = 1043;
constexpr int32_t PowerDrive9 = 1044;
constexpr int32_t TakeOutDrive8 = 1045;
constexpr int32_t TakeOutDrive9 = 1046;
constexpr int32_t BlankDrive8 = 1047;
constexpr int32_t BlankDrive9 = 1048;
constexpr int32_t SaveDrive8 = 1049;
constexpr int32_t SaveDrive9 = 1050;
constexpr int32_t SelectedDrive = 1053;
constexpr int32_t SaveSelectedDrive = 1054;
constexpr int32_t SaveSnapshot = 1055;
constexpr int32_t OpenFile = 1057;
constexpr int32_t LibraryBrowser = 1060;
constexpr int32_t LibraryPath = 1086;
constexpr int32_t ChooseLibrary = 1087;
constexpr int32_t LogPath = 1089;
constexpr int32_t ChooseLogFolder = 1090;
constexpr int32_t OpenLogFolder = 1094;
constexpr int32_t OpenLogC64 = 1095;
constexpr int32_t OpenLogDrive8 = 1096;
constexpr int32_t OpenLogDrive9 = 1097;
constexpr int32_t SevenZipPath = 1220;
constexpr int32_t ChooseSevenZip = 1221;
constexpr int32_t SevenZipPage = 1222;
constexpr int32_t CsdbPage = 1290;
constexpr int32_t Cbm8bitPage = 1291;
constexpr int32_t WriteProtectDrive8 = 1294;
constexpr int32_t WriteProtectDrive9 = 1295;
constexpr int32_t SaveProgram = 1562;
}  // namespace DriveElement

// Buttons whose description in GUI.xml is the web address they open.
constexpr int32_t LinkButtons[] = {1023, 1024, 1025, 1026, 1314, 1376, 1377};

constexpr const char* SevenZipDownloadPage = "https://www.7-zip.org/download.html";
constexpr const char* CsdbHomePage = "https://csdb.dk/";
constexpr const char* Cbm8bitHomePage = "https://www.cbm8bit.com/";

// The ROM choosers 1201 to 1209, in ROM order (Kernal, BASIC, character, $C000, $E000).
struct RomChooser {
    // One ROM's button together with everything ChooseRom needs for it: the two elements and the
    // check handed to SelectRomFile, and the message that is removed once a valid file is chosen.
    int32_t button;
    const char* titleKey;
    const char* key;
    int32_t pathElement;
    int32_t messageElement;
    MainApplication::RomCheck check;
    int32_t warningMessage;
};
// The position in this table is the ROM index that ChooseRom passes to GetInstalledRom and uses
// for romFiles_, so a row can't move without the others. Button 1205, for example, is row 2 and
// sets romFiles_[2].
constexpr RomChooser RomChoosers[] = {
    {1201, "SelectKernalFile", "Kernal", 1200, 1210, ValidateKernalROM, 1},
    {1203, "SelectBasicFile", "Basic", 1202, 1211, ValidateBasicROM, 2},
    {1205, "SelectCharFile", "Char", 1204, 1212, ValidateCharROM, 3},
    {1207, "Select1541C000File", "1541.C000", 1206, 1213, Validate1541C000ROM, 4},
    {1209, "Select1541E000File", "1541.E000", 1208, 1214, Validate1541E000ROM, 5},
};

}  // namespace

// Returns true for each id it knows, even when the event code is one it ignores, and false for an
// id that is in neither the switch nor the two tables below it. A TakeOutDrive8 event that is not
// ButtonPressed thus does nothing but still counts as handled.
bool MainApplication::OnDriveAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                                    const ZARNMenu::GUIValuePtr& value)
{
    using namespace DriveElement;
    const int32_t id = element->GetId();
    const bool pressed = code == GUICode::ButtonPressed;
    const bool checked = code == GUICode::CheckChanged;
    switch (id) {
    case PowerDrive8:
    case PowerDrive9:
        if (checked) {
            const int32_t drive = id == PowerDrive8 ? 8 : 9;
            SetDrivePower(drive, ValueBool(value));
            // Like every setting an entry changes, the power reaches the file at exit.
            std::lock_guard<std::mutex> lock(settingsLock_);
            // The stored value is read back from the drive after the switch, so the setting holds
            // the state the drive really reached and not merely the tick in the box.
            if (settings_)
                settings_->SetBool(drive == 8 ? "DiskDrive8Active" : "DiskDrive9Active", IsDriveActive(drive));
        }
        return true;
    case TakeOutDrive8:
    case TakeOutDrive9:
    case BlankDrive8:
    case BlankDrive9:
        if (pressed) {
            const int32_t drive = id == TakeOutDrive8 || id == BlankDrive8 ? 8 : 9;
            DiscDrive1541* target = GetDrive(drive);
            if (!target)
                return true;
            // The dialog comes before loadLock_ is taken, so the lock is not held while the user
            // decides. A cancelled or failed save does not stop the action: the disc still goes,
            // and the values kept below let ReportUnsavedDisc tell of it.
            OfferToSaveWrittenDisc(drive);
            std::lock_guard<std::mutex> lock(loadLock_);
            // Name and write state must be read now, because after the change the drive answers
            // for its new state and not for the disc that left.
            const std::string name = target->getDiscName();
            const bool unsaved = target->hasUnsavedWrites();
            // A reference to the owning member, so that release() below empties disc8_ or disc9_
            // itself and the image is not owned twice.
            std::unique_ptr<IDisc>& image = drive == 8 ? disc8_ : disc9_;
            if (id == TakeOutDrive8 || id == TakeOutDrive9) {
                // No disc at all: the drive reports the name "-".
                target->insertDisc(nullptr, nullptr, 0);
                // Ownership passes to ReleaseMediaImage only after the drive has been given the
                // null disc.
                ReleaseMediaImage(image.release());
            } else {
                ReleaseMediaImage(image.release());
                target->ejectDisc();
            }
            ReportUnsavedDisc(drive, name, unsaved);
        }
        return true;
    case SaveDrive8:
    case SaveDrive9:
        if (pressed)
            SaveDisc(id == SaveDrive8 ? 8 : 9);
        return true;
    case SelectedDrive:
        if (code == GUICode::ChooseClosed) {
            // The choice list holds positions, not drive numbers: 0 becomes 8 and anything else
            // becomes 9.
            selectedDrive_ = ValueInt(value) == 0 ? 8 : 9;
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetInt("DiskDriveSelected", selectedDrive_); });
        }
        return true;
    case SaveSelectedDrive:
        if (pressed)
            SaveDisc(selectedDrive_ == 8 ? 8 : 9);
        return true;
    // The qualifier is needed because the class has a SaveSnapshot method, and inside a method
    // that name is found before the one from the using directive. The call below says this-> to
    // mark the method.
    case DriveElement::SaveSnapshot:
        if (pressed) {
            // The path of the last successful snapshot goes in as the dialog's suggestion, and the
            // same variable brings back the user's choice.
            std::string path = lastSnapshotPath_;
            if (!SaveFileDialog(GetGUIText("FileSaveState"), dataFolder_, GetGUIText("StateFileFilter"), "zarn", path))
                return true;
            // Filled by SaveSnapshot when it fails, which gives the message box its text.
            std::string reason;
            if (this->SaveSnapshot(path, &reason) != 0)
                ShowErrorMessage(GetGUIText("FileSaveState"), reason);
        }
        return true;
    case OpenFile:
        if (pressed) {
            std::string path;
            // The drive chosen under SelectedDrive goes along with the file. A cancelled dialog
            // loads nothing.
            if (OpenFileDialog(GetGUIText("FileOpen"), dataFolder_, GetGUIText("OpenFileFilter"), path))
                Load(path, selectedDrive_);
        }
        return true;
    case LibraryBrowser:
        // Each entry builds a new browser, so the search starts from the library folder as it is
        // set now. An earlier browser is stopped before it is destroyed.
        if (code == GUICode::GroupEntering) {
            if (libraryBrowser_)
                libraryBrowser_->Stop();
            libraryBrowser_.reset();
            // The browser is given the menu and a reference to the work pool, so both must exist
            // first. Without either one the group simply stays without a browser.
            if (menu_ && workPool_) {
                libraryBrowser_ = MakeFileQueryManagerSearch(menu_.get(), LibraryBrowser, GetLibraryPath(), this,
                                                             *workPool_);
                libraryBrowser_->StartSearch(false, "*");
            }
        } else if (code == GUICode::FocusGained && libraryBrowser_) {
            // The focus came back to the group: the user has left it.
            libraryBrowser_->Stop();
            libraryBrowser_.reset();
        }
        return true;
    case ChooseLibrary:
        if (pressed) {
            std::string folder;
            if (BrowseFolder(GetGUIText("SelectLibraryPath"), GetLibraryPath(), folder)) {
                // Scripts read the library folder on their own thread.
                WriteSetting(nullptr, [&](ConfigurationMap& map) {
                    // Set inside the callback, so that the member and the stored setting change
                    // together.
                    diskImagesFolder_ = folder;
                    map.SetWString("DiskImagesPath", folder);
                });
                // Posted after the setting is written, so the shown path changes only when the
                // user has confirmed a folder.
                Post(LibraryPath, MenuRequest::Description, GUIElementValue::CreateString(folder));
            }
        }
        return true;
    case ChooseLogFolder:
        if (pressed) {
            std::string folder;
            if (BrowseFolder(GetGUIText("SelectTracePath"), logFolder_, folder)) {
                logFolder_ = folder;
                // Where start-up reads it.
                WriteSetting("Logging", [&](ConfigurationMap& map) { map.SetWString("LogPath", folder); });
                Post(LogPath, MenuRequest::Description, GUIElementValue::CreateString(folder));
            }
        }
        return true;
    case OpenLogFolder:
        if (pressed)
            OpenWithShell(logFolder_);
        return true;
    case OpenLogC64:
    case OpenLogDrive8:
    case OpenLogDrive9:
        if (pressed) {
            // The casts give the three pointers one common type, which the conditional operator
            // needs. A machine that does not exist stays null through the cast, and then no log is
            // opened.
            SystemBase* system = id == OpenLogC64     ? static_cast<SystemBase*>(computer_.get())
                                 : id == OpenLogDrive8 ? static_cast<SystemBase*>(drive8_.get())
                                                       : static_cast<SystemBase*>(drive9_.get());
            if (system)
                OpenWithShell(system->getTrace().GetLogFileName());
        }
        return true;
    case ChooseSevenZip:
        if (pressed) {
            std::string path;
            if (OpenFileDialog(GetGUIText("ZIPAppPathSelect"), programFilesFolder_, GetGUIText("ExeFileFilter"),
                               path)) {
                {
                    // The inner block ends the lock before the new path is posted to the menu. The
                    // member is set even when there is no settings object.
                    std::lock_guard<std::mutex> lock(settingsLock_);
                    sevenZipPath_ = path;
                    if (settings_)
                        settings_->SetWString("7ZIP", path);
                }
                Post(SevenZipPath, MenuRequest::Description, GUIElementValue::CreateString(path));
            } else {
                Post(SevenZipPath, MenuRequest::Description, GUIElementValue::CreateString(GetGUIText("ZIPAppNone")));
            }
        }
        return true;
    case SevenZipPage:
        if (pressed)
            OpenWithShell(SevenZipDownloadPage);
        return true;
    case CsdbPage:
        if (pressed)
            OpenWithShell(CsdbHomePage);
        return true;
    case Cbm8bitPage:
        if (pressed)
            OpenWithShell(Cbm8bitHomePage);
        return true;
    case WriteProtectDrive8:
    case WriteProtectDrive9:
        // A drive that does not exist is passed over in silence, and the event still counts as
        // handled.
        if (checked)
            if (DiscDrive1541* drive = GetDrive(id == WriteProtectDrive8 ? 8 : 9))
                drive->setWriteProtection(ValueBool(value));
        return true;
    case SaveProgram:
        // The BASIC program comes out of the running computer, so without one the button does
        // nothing. The path starts empty, which means the dialog has no earlier file to suggest.
        if (pressed && computer_) {
            std::string path;
            if (!SaveFileDialog(GetGUIText("FileSaveProgram"), dataFolder_, GetGUIText("SaveProgramFilter"), "prg",
                                path))
                return true;
            // Zero means written. Any other result is treated as an errno value and shown as such.
            if (const int32_t result = computer_->saveBasicProgram(path); result != 0)
                ShowErrnoMessage(GetGUIText("SaveProgram"), result);
        }
        return true;
    default:
        break;
    }
    // The two tables are searched only after the switch has found no match, so an id listed in
    // both places would be handled by the switch alone.
    for (const int32_t link : LinkButtons)
        if (id == link) {
            if (pressed)
                OpenWithShell(element->GetDescription());
            return true;
        }
    // The row number found here is the ROM index, which keeps the index that ChooseRom receives
    // within the table.
    for (size_t rom = 0; rom < std::size(RomChoosers); ++rom)
        if (id == RomChoosers[rom].button) {
            if (pressed)
                ChooseRom(static_cast<int32_t>(rom));
            return true;
        }
    return false;
}

// Asks for a file and writes the drive's disc to it. True means that the disc was written; a
// missing drive, a cancelled dialog and a failed write all give false, and only the failed write
// shows a message.
bool MainApplication::SaveDisc(int32_t drive)
{
    DiscDrive1541* target = GetDrive(drive);
    if (!target)
        return false;
    // The disc's own file first: a save names its format by the file's extension,
    // so the file stays what it was.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        const std::string& image = drive == 8 ? drive8Image_ : drive9Image_;
        // The configured image is suggested only while the drive still reports that very name.
        // With another disc inserted the path stays empty, so the dialog does not propose
        // overwriting a file that belongs to a different disc.
        if (!image.empty() && target->getDiscName() == image)
            path = image;
    }
    const std::string title = ZARNMenu::GetGUIText("SaveDisc");
    // The settings lock was released with the block above, so other threads can reach the settings
    // while the dialog is open.
    if (!SaveFileDialog(title, dataFolder_, ZARNMenu::GetGUIText("DiscFileFilter"), "g64", path))
        return false;
    std::string error;
    // Failures come in two kinds: a refused format explains itself in the error text, while any
    // other result is a number that the errno message puts into words.
    if (const int32_t result = target->saveDisc(path, &error); result != 0) {
        if (result == DiscDrive1541::SaveFormatRefused)
            ShowErrorMessage(title, error);
        else
            ShowErrnoMessage(title, result);
        return false;
    }
    return true;
}

// Opens the save dialog only if the drive exists and has unsaved writes. The result is dropped, so
// a caller can't learn from this whether the disc was saved.
void MainApplication::OfferToSaveWrittenDisc(int32_t drive)
{
    if (DiscDrive1541* target = GetDrive(drive); target && target->hasUnsavedWrites())
        SaveDisc(drive);
}

// Lets the user pick the file for one ROM. The index is not checked here and must be a row of
// RomChoosers, 0 to 4.
void MainApplication::ChooseRom(int32_t index)
{
    const RomChooser& rom = RomChoosers[index];
    // A ROM download may install a file meanwhile: the paths are read and set under
    // the settings lock, the dialog runs without it.
    const std::string current = GetInstalledRom(index);
    std::string chosen;
    const bool valid = SelectRomFile(current, chosen, rom.pathElement, rom.messageElement, rom.key, rom.titleKey,
                                     rom.check);
    // An empty name means that nothing was chosen, and the old file stays. A chosen file is stored
    // whatever the check said; validity only decides whether the warning goes.
    if (!chosen.empty()) {
        std::lock_guard<std::mutex> lock(settingsLock_);
        romFiles_[static_cast<size_t>(index)] = chosen;
    }
    if (valid && menu_)
        menu_->RemoveMessage(rom.warningMessage);
}

// Writes the clock, the computer and both drives into one snapshot file. Returns 0 or
// SaveResultFailed, and the reason may be null for a caller that does not want the text.
int32_t MainApplication::SaveSnapshot(const std::string& path, std::string* reason)
{
    std::string error;
    // Without a clock nothing is attempted and the error text stays empty, which is why a general
    // sentence stands in for it below. The computer and drives are passed as plain pointers, so
    // ownership stays here.
    if (!clock_ || !SaveSnapshotFile(path, *clock_, computer_.get(), drive8_.get(), drive9_.get(), &error)) {
        if (reason)
            *reason = error.empty() ? std::string("File could not be written") : error;
        LogFormat("Snapshot", "%s not saved: %s\n", path.c_str(), error.c_str());
        return SaveResultFailed;
    }
    // Remembered only after success, so a failed path is not suggested by the next save dialog.
    lastSnapshotPath_ = path;
    return 0;
}
