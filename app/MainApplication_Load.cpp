// Loading any supported file by its extension, and the autorun of the program
// named on the command line.
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "app/AppPaths.h"
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/CRT.h"
#include "drive/D64.h"
#include "drive/DiscDrive1541.h"
#include "drive/IDiscReceiver.h"
#include "drive/MachineSnapshot.h"
#include "drive/MediaImage.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "platform/Files.h"

namespace {

// Message ids, kinds and icons of the loaders' timed menu messages.
constexpr int32_t MessageError = 7;
constexpr int32_t MessageState = 8;
constexpr int32_t MessageRecording = 9;
constexpr int32_t MessageProgram = 10;
constexpr int32_t MessageDisc = 11;
constexpr int32_t KindInfo = 0;
constexpr int32_t KindWarning = 1;
constexpr int32_t KindError = 2;
constexpr int32_t IconOk = 387;
constexpr int32_t IconWarning = 343;
constexpr int32_t IconError = 431;
// Long enough to be read when it comes during the start-up, before the window shows.
constexpr uint32_t DiscNoteSeconds = 12;

// ".prg." for "dir/Game.PRG"; "." for a name without extension; empty when the
// path has no file name part.
bool extensionKey(const std::string& path, std::string& key)
{
    const std::filesystem::path p(path);
    if (!p.has_filename())
        return false;
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (extension.size() > 255)
        extension.resize(255);
    key = ToLower(extension) + ".";
    return true;
}

// Passes the disc on to the drive and remembers whether the drive took it (a G64
// whose tracks do not check is refused and the drive keeps its disc).
class DiscTaker final : public IDiscReceiver {
public:
    explicit DiscTaker(DiscDrive1541& drive) : drive_(drive) {}
    void insertDisc(const char* name, const uint8_t* image, size_t length) override
    {
        taken_ = drive_.insertDiscImage(name, image, length, &error_);
    }
    bool taken() const { return taken_; }
    const std::string& error() const { return error_; }

private:
    DiscDrive1541& drive_;
    bool taken_ = false;
    std::string error_;
};

// What a disc image says about itself: a D64 of an unusual size names the tracks it
// lacks; empty for every other disc.
const std::string& DiscNote(const IDisc& disc)
{
    static const std::string none;
    const auto* d64 = dynamic_cast<const D64*>(&disc);
    return d64 ? d64->note() : none;
}

// Where a load's answers go on this thread (null: the console's text).
thread_local std::vector<MainApplication::LoadAnswer>* loadAnswers = nullptr;

// A load's answer line: to the capture of this thread, or else the console's text.
void reportLoadAnswer(const std::string& line, bool failure)
{
    if (!loadAnswers) {
        PrintConsoleText(line + "\n", failure ? ConsoleError : ConsoleNormal);
        return;
    }
    loadAnswers->push_back({line, failure});
    LogFormat("Load", "%s\n", line.c_str());
}

// What Load reads, for the line that refuses any other kind of file.
constexpr const char* LoadableKinds = ".prg, .t64, .crt, .d64, .g64, .zarn, .zr, .z3d, .as";

}  // namespace

void MainApplication::ReportLoadFailure(const std::string& line)
{
    reportLoadAnswer(line, true);
}

void MainApplication::ReportLoaded(const std::string& line)
{
    reportLoadAnswer(line, false);
}

MainApplication::LoadAnswerCapture::LoadAnswerCapture(std::vector<LoadAnswer>& answers) : outer_(loadAnswers)
{
    loadAnswers = &answers;
}

MainApplication::LoadAnswerCapture::~LoadAnswerCapture()
{
    loadAnswers = outer_;
}

CRT* MainApplication::GetCartridge() const
{
    return static_cast<CRT*>(cartridge_.get());
}

void MainApplication::ShowMenuMessage(int32_t id, int32_t kind, uint32_t seconds, const std::string& textKey,
                                      int32_t icon)
{
    const std::string text = ZARNMenu::GetGUIText(textKey);
    LogFormat("Load", "%s\n", text.c_str());
    if (menu_)
        menu_->ShowMessage(id, kind, seconds, text, icon);
}

std::string MainApplication::ResultText(int32_t code)
{
    // The loaders' own result codes share their numbers with errno values
    // (ELIBBAD, ENOMSG) but mean something else.
    switch (code) {
    case LoadResultUnreadable:
        return "the file cannot be read";
    case LoadResultNoFileName:
        return "the path names no file";
    case LoadResultScriptFailed:
        return "the script failed to build";
    case LoadResultFolder:
        return "the path names a folder, which is not a kind of file that can be loaded";
    case LoadResultNoExtension:
        return "a file without an extension is not a kind of file that can be loaded";
    case PlaybackRecorder::FileMalformed:
        return "the file is not a recording of this program, or it is damaged";
    default:
        return zarn::platform::ErrnoText(code);
    }
}

void MainApplication::ShowErrnoMessage(const std::string& title, int32_t error)
{
    const std::string text = ResultText(error);
    // A number the system has no text for shows nothing.
    if (text.empty() || text.rfind("Unknown error", 0) == 0) {
        LogFormat("Load", "%s: error %d\n", title.c_str(), error);
        return;
    }
    ShowErrorMessage(title, text);
}

void MainApplication::ShowErrorMessage(const std::string& title, const std::string& text)
{
    const std::string message = FormatString("%s\n%s", title.c_str(), text.c_str());
    LogFormat("Load", "%s\n", message.c_str());
    if (menu_)
        menu_->ShowMessage(MessageError, KindError, 8, message, IconError);
}

int32_t MainApplication::Load(const std::string& path, int32_t drive)
{
    std::string key;
    if (!extensionKey(path, key))
        return LoadResultNoFileName;
    if (key == ".") {
        // No kind to load it as (a folder with an extension is the loader's to refuse).
        std::error_code error;
        return std::filesystem::is_directory(path, error) ? LoadResultFolder : LoadResultNoExtension;
    }
    // A key is looked up whole (".prg." in ".t64.crt.prg."), never a part of one.
    const auto isOneOf = [&key](const char* kinds) { return std::string(kinds).find(key) != std::string::npos; };

    if (key == ".z3d.") {
        LoadTemplate3D(path);
        return 0;
    }
    if (key == ".zarn.") {
        // The whole file is read and checked before the machine is touched; a refused
        // snapshot (80) leaves the machine as it was and says why instead of "loaded".
        // Either way the console gets one line.
        std::string error;
        if (!clock_) {
            error = "there is no machine to load into";
        } else if (LoadSnapshotFile(path, *clock_, computer_.get(), drive8_.get(), drive9_.get(), &error)) {
            ReportLoaded(ZARNMenu::GetGUIText("StateLoaded") + ": " + path);
            ShowMenuMessage(MessageState, KindInfo, 3, "StateLoaded", IconOk);
            lastSnapshotPath_ = path;
            return 0;
        }
        ReportLoadFailure("Load failed: " + path + ": " + error);
        ShowErrorMessage(ZARNMenu::GetGUIText("LoadState"), error);
        return LoadResultUnreadable;
    }
    if (key == ".zr.")
        return LoadStateRecording(path);
    if (isOneOf(".t64.crt.prg."))
        return LoadIntoComputer(path, key);
    if (isOneOf(".d64.g64."))
        return LoadDisc(path, drive);
    if (key == ".as.") {
        if (AngleScriptController::IsInsideScript())
            return QueueScriptLoad(path);
        if (HoldScriptUntilReady(path))
            return 0;
        return LoadScript(path) == 0 ? 0 : LoadResultScriptFailed;
    }
    // No loader reads it: said, so that a typing error or a wrong file is not taken
    // for a load that did nothing.
    std::error_code missing;
    const std::string extension = key.substr(0, key.size() - 1);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing)))
        ReportLoadFailure("Load failed: " + path + " (can not open " + path + ": " +
                          zarn::platform::ErrnoText(missing ? missing.value() : ENOENT) + ")");
    else
        ReportLoadFailure("Load failed: " + path + " (a " + extension +
                          " file is not a kind of file that can be loaded: " + LoadableKinds + ")");
    return 0;
}

int32_t MainApplication::LoadIntoComputer(const std::string& path, const std::string& key)
{
    std::lock_guard<std::mutex> lock(loadLock_);
    std::string reason = computer_ ? std::string() : std::string("there is no C64 to load into");
    std::unique_ptr<IDisc> image = computer_ ? OpenMediaImage(path, nullptr, computer_.get(), &reason) : nullptr;
    const bool cartridge = key == ".crt.";
    MediaLoadResult loaded;
    bool inserted = false;
    if (image) {
        const bool parked = ParkMachine();
        NativeDataBus& bus = *computer_->getDataBus();
        loaded = image->load(0, bus);
        if (cartridge) {
            // A cartridge plugs itself in and loads nothing into memory. Its banks
            // live in the image, so the image stays; the one it replaced has been
            // taken out by the new one and goes now, still parked.
            const auto* crt = static_cast<CRT*>(image.get());
            inserted = crt->isInserted();
            if (inserted)
                cartridge_ = std::move(image);
            else
                reason = crt->getError();  // what in the file was refused
        } else if (loaded.loaded) {
            // BASIC's start of variables and the end of the load: RUN and SAVE
            // see the program.
            const int32_t end = static_cast<int32_t>(loaded.end);
            bus.write(0x2D, end & 0xFF);
            bus.write(0x2E, (end >> 8) & 0xFF);
            bus.write(0xAE, end & 0xFF);
            bus.write(0xAF, (end >> 8) & 0xFF);
        }
        // A refused cartridge image goes while parked too: it was never plugged in.
        image.reset();
        UnparkMachine(parked);
    }
    if (!(cartridge ? inserted : loaded.loaded)) {
        if (reason.empty())  // the file was read; its content was refused
            reason = cartridge ? "not a cartridge this machine can plug in" : "nothing in the file can be loaded";
        ReportLoadFailure("Load failed: " + path + " (" + reason + ")");
        ShowMenuMessage(MessageProgram, KindError, 9, "ProgramLoadFailed", IconError);
        return 0;
    }
    if (cartridge)
        LogFormat("Load", "%s: cartridge \"%s\" inserted\n", path.c_str(), GetCartridge()->getName().c_str());
    else
        LogFormat("Load", "%s: $%04X-$%04X\n", path.c_str(), loaded.start, loaded.end);
    ShowMenuMessage(MessageProgram, KindInfo, 3, "ProgramLoaded", IconOk);
    return 0;
}

std::unique_ptr<IDisc> MainApplication::OpenDiscFor(DiscDrive1541& drive, const std::string& path,
                                                    std::string* reason)
{
    DiscTaker taker(drive);
    std::string error;
    std::unique_ptr<IDisc> image = OpenMediaImage(path, &taker, computer_.get(), &error);
    if (image && image->isValid() && taker.taken()) {
        // A short image is taken, but what lies beyond its end is not found: say so,
        // on the console and in the window, in place of the plain "inserted".
        if (const std::string& note = DiscNote(*image); !note.empty()) {
            PrintConsoleText(path + ": " + note + "\n", ConsoleWarning);
            if (menu_)
                menu_->ShowMessage(MessageDisc, KindWarning, DiscNoteSeconds,
                                   ZARNMenu::GetGUIText("DiscLoaded") + "\n" +
                                       std::filesystem::path(path).filename().string() + ": " + note,
                                   IconWarning);
        }
        return image;
    }
    if (reason) {
        if (!image)
            *reason = error;
        else if (const auto* d64 = dynamic_cast<const D64*>(image.get()); d64 && !d64->error().empty())
            *reason = d64->error();
        else
            *reason = taker.error().empty() ? "not a disc image" : taker.error();
    }
    return nullptr;
}

int32_t MainApplication::LoadDisc(const std::string& path, int32_t drive)
{
    std::lock_guard<std::mutex> lock(loadLock_);
    DiscDrive1541* target = drive == 8 || drive == 9 ? GetDrive(drive) : nullptr;
    std::string reason = target ? std::string() : FormatString("there is no drive %d", drive);
    const std::string replacedName = target ? target->getDiscName() : std::string();
    const bool replacedUnsaved = target && target->hasUnsavedWrites();
    // The drive's previous disc stays inserted and recorded until the new one has
    // been taken: a file that fails leaves the drive as it was.
    std::unique_ptr<IDisc> image = target ? OpenDiscFor(*target, path, &reason) : nullptr;
    if (!image) {
        ReportLoadFailure("Load failed: " + path + " (" + reason + ")");
        ShowMenuMessage(MessageDisc, KindError, 9, "DiscLoadFailed", IconError);
        return 0;
    }
    const bool noted = !DiscNote(*image).empty();
    {
        std::lock_guard<std::mutex> settingsLock(settingsLock_);
        (drive == 8 ? drive8Image_ : drive9Image_) = path;
        if (settings_)
            settings_->SetWString(drive == 8 ? "LastDisk8File" : "LastDisk9File", path);
    }
    (drive == 8 ? disc8_ : disc9_) = std::move(image);
    ReportUnsavedDisc(drive, replacedName, replacedUnsaved);
    Post(drive == 8 ? AppElement::Drive8Image : AppElement::Drive9Image, MenuRequest::Description,
         ZARNMenu::GUIElementValue::CreateString(path));
    LogFormat("Load", "Drive%d: %s inserted\n", drive, path.c_str());
    if (!noted)  // the note's message says "inserted" already
        ShowMenuMessage(MessageDisc, KindInfo, 3, "DiscLoaded", IconOk);
    return 0;
}

int32_t MainApplication::LoadStateRecording(const std::string& path)
{
    if (!recorder_)
        return 0;
    std::string error;
    const int32_t result = recorder_->LoadFile(path, &error);
    if (result != 0) {
        // 42 is the recorder's own code for a file that is no recording: its text
        // is the reason the recorder gives, not the C library's text for 42.
        ReportLoadFailure("Load failed: " + error);
        ShowErrorMessage(ZARNMenu::GetGUIText("LoadStateRecording"), error);
    } else {
        ShowMenuMessage(MessageRecording, KindInfo, 3, "RecordingLoaded", IconOk);
        PostTimelineLength();
    }
    // The timeline strip that shows the recording comes with the display.
    return result;
}

void MainApplication::AutoRunWork()
{
    // The clock parks at AutoRunCycle (StartClock asked it to), so the program is
    // loaded and RUN typed at the same emulated cycle on every run: a test program's
    // result must not depend on how busy the host was. A counter that jumped past the
    // cycle (a snapshot) or a park someone else ended falls back to loading at once.
    for (;;) {
        if (quit_.load(std::memory_order_relaxed) || !clock_->IsThreadAlive())
            break;
        const uint64_t cycle = clock_->GetCycle();
        if (cycle >= AutoRunCycle && (clock_->IsPaused() || cycle > AutoRunCycle))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool parkedHere = clock_->IsPaused() && clock_->GetCycle() == AutoRunCycle;
    const int32_t loaded = Load(programPath_, selectedDrive_);
    std::string key;
    const bool disc = loaded == 0 && extensionKey(programPath_, key) && (key == ".d64." || key == ".g64.");
    if (autoRun_ && disc) {
        // A disc went into the drive: its first file is loaded as on the machine, by
        // the default name, and started once the load is through.
        TypeText(FormatString("LOAD\"*\",%d,1\n", selectedDrive_));
        if (parkedHere)
            clock_->Resume();
        QueueRunAfterLoad();
        return;
    }
    if (autoRun_)
        TypeText("RUN\n");
    if (parkedHere)
        clock_->Resume();
}

void MainApplication::QueueRunAfterLoad()
{
    if (!computer_)
        return;
    // Once the typed line has gone in (the LOAD runs), RUN waits in the Kernal's
    // keyboard buffer for the READY that ends the load (the Kernal reads no keys
    // meanwhile, and a load already through takes it at once).
    while (computer_->getKeyboard().isTyping()) {
        if (quit_.load(std::memory_order_relaxed) || !clock_->IsThreadAlive())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    NativeMemory& ram = computer_->getRAM();
    const char run[] = "RUN\r";
    for (int32_t i = 0; i < 4; ++i)
        ram.poke(KeyboardBuffer + i, run[i]);
    ram.poke(KeyboardBufferCount, 4);
}

void MainApplication::StopAutoRun()
{
    quit_.store(true, std::memory_order_relaxed);
    if (autoRunThread_.joinable())
        autoRunThread_.join();
}
