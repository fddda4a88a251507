// ZARN.ini: reading the settings at start-up and applying them.
#include <algorithm>
#include <filesystem>

#include "app/AppPaths.h"
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "platform/Files.h"

using ZARNMenu::GUIElementValue;

namespace {

ConfigurationMap* getOrAddMap(ConfigurationMap& parent, const char* name)
{
    ConfigurationMap* map = parent.FindMap(name);
    return map ? map : parent.AddMap(name);
}

constexpr const char* DefaultCommands[5] = {
    "LOAD \"$\",8",
    "LIST",
    "LOAD \"*\",8,1",
    "RUN",
    "OPEN 1,8,15,\"N0:ZARN64, ID\": CLOSE 1",
};

}  // namespace

bool MainApplication::LoadConfigurationFile()
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    settings_ = std::make_unique<ConfigurationFile>(CombinePath(dataFolder_, "ZARN.ini"));
    settings_->SetMaxBytes(MaxSettingsBytes);
    const std::filesystem::path& path = settings_->Path();
    std::string error;
    if (!settings_->Load(&error)) {
        std::error_code status;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, status))) {
            // A file that is there but does not read is the user's: keep it aside
            // instead of overwriting it with an empty one. When it cannot be kept,
            // nothing is touched and start-up stops.
            const std::filesystem::path kept = FreeFileName(path.string() + ".bad");
            std::error_code renamed;
            std::filesystem::rename(path, kept, renamed);
            if (renamed) {
                PrintConsoleText("ZARN.ini could not be read (" + error + ") and could not be kept as " +
                                     kept.string() + " (" + renamed.message() + "); it is left as it is.\n",
                                 ConsoleError);
                settings_.reset();
                return false;
            }
            PrintConsoleText("ZARN.ini could not be read (" + error + "), kept as " + kept.string() +
                                 "; creating an empty file now.\n",
                             ConsoleWarning);
        } else {
            PrintConsoleText("ZARN.ini file not found in documents path, creating an empty file now.\n",
                             ConsoleWarning);
        }
        if (!settings_->Save(&error)) {
            PrintConsoleText("ZARN.ini could not be created in documents path.\n", ConsoleError);
            LogFormat("Startup", "ZARN.ini: %s\n", error.c_str());
            settings_.reset();
            return false;
        }
    } else if (settings_->UnreadLine() != 0 || !settings_->IgnoredLines().empty()) {
        KeepUnreadSettings();
    }
    serverSection_ = getOrAddMap(*settings_, "Server");
    romSection_ = getOrAddMap(*settings_, "ROM");
    midiSection_ = getOrAddMap(*settings_, "MIDI");
    gamebaseSection_ = getOrAddMap(*settings_, "Gamebase");
    loggingSection_ = getOrAddMap(*settings_, "Logging");
    vrSection_ = getOrAddMap(*settings_, "VR");
    return true;
}

void MainApplication::KeepUnreadSettings()
{
    // The format ends the settings at an empty line or a "<" line at the top level.
    // What follows is not applied, but it stays in the file (the save writes it back
    // after the settings). A line that is no setting has no place in the saved file.
    // Either way the file is copied before anything is saved over it: once, while it
    // is what ZARN itself wrote, else each time it was changed.
    const std::filesystem::path& path = settings_->Path();
    if (settings_->UnreadLine() != 0)
        PrintConsoleText(FormatString("ZARN.ini: reading stopped at line %zu (an empty line or a '<' line ends the "
                                      "settings); the lines from there on are not used and are kept in the file.\n",
                                      settings_->UnreadLine()),
                         ConsoleWarning);
    const std::vector<size_t>& ignored = settings_->IgnoredLines();
    if (!ignored.empty()) {
        const std::string more =
            ignored.size() > 1 ? FormatString(" and %zu more", ignored.size() - 1) : std::string();
        PrintConsoleText(FormatString("ZARN.ini: line %zu%s is no setting (a setting is a name, '=' and its value); "
                                      "such lines are not used and not written back, the copy below keeps them.\n",
                                      ignored.front(), more.c_str()),
                         ConsoleWarning);
    }
    std::string original;
    std::string error;
    if (!zarn::platform::ReadWholeFile(path, MaxSettingsBytes, original, &error)) {
        PrintConsoleText("ZARN.ini could not be read again (" + error + "); it will not be saved at exit.\n",
                         ConsoleError);
        saveSettings_ = false;
        return;
    }
    std::string ours;
    settings_->Write(ours, 0);
    ours += settings_->UnreadText();
    const std::string first = path.string() + ".bak";
    std::error_code status;
    if (original == ours && std::filesystem::exists(std::filesystem::symlink_status(first, status)))
        return;
    const std::filesystem::path backup = FreeFileName(first);
    if (!zarn::platform::WriteFileAtomic(backup, std::string_view(original), &error)) {
        PrintConsoleText("ZARN.ini could not be copied to " + backup.string() + " (" + error +
                             "); it will not be saved at exit.\n",
                         ConsoleError);
        saveSettings_ = false;
        return;
    }
    PrintConsoleText("ZARN.ini: the file as it was is kept as " + backup.string() + "\n", ConsoleWarning);
}

bool MainApplication::InitWithConfiguration()
{
    std::unique_lock<std::mutex> lock(settingsLock_);
    ConfigurationFile& root = *settings_;

    root.GetBool("ConsoleVisible", console_);
    if (auto v = GetArgument(ArgumentKey::Console))
        console_ = v->GetBool();
    Post(AppElement::ConsoleVisible, MenuRequest::Ticked, GUIElementValue::CreateBool(console_));

    logFolder_ = CombinePath(dataFolder_, "Logs");
    loggingSection_->GetWString("LogPath", logFolder_);

    diskImagesFolder_ = dataFolder_;
    root.GetWString("DiskImagesPath", diskImagesFolder_);
    if (auto v = GetArgument(ArgumentKey::DiskImagePath))
        diskImagesFolder_ = v->GetString();
    PrintConsoleText("Library: " + diskImagesFolder_ + "\n", ConsoleNormal);

    if (root.GetWString("7ZIP", sevenZipPath_))
        Post(AppElement::SevenZipPath, MenuRequest::Description, GUIElementValue::CreateString(sevenZipPath_));
    else
        Post(AppElement::SevenZipPath, MenuRequest::Description,
             GUIElementValue::CreateString(ZARNMenu::GetGUIText("ZIPAppNone")));

    bool flag = false;
    if (root.GetBool("PauseOnMenu", flag) && flag) {
        pauseOnMenu_ = true;
        Post(AppElement::PauseOnMenu, MenuRequest::Ticked, GUIElementValue::CreateBool(true));
    }
    if (root.GetBool("ScanlineEffect", scanlineEffect_))
        Post(AppElement::ScanlineEffect, MenuRequest::Ticked, GUIElementValue::CreateBool(scanlineEffect_));
    // The box shows the reset in force also on a fresh setup, where the setting is
    // absent and a reset is hard.
    root.GetBool("HardReset", hardReset_);
    Post(AppElement::HardReset, MenuRequest::Ticked, GUIElementValue::CreateBool(hardReset_));
    // Read again when the display opens; the box shows it from the start.
    smooth3D_ = true;
    if (ConfigurationMap* section3D = root.FindMap("3D"))
        section3D->GetBool("Smooth3D", smooth3D_);
    Post(AppElement::Smooth3D, MenuRequest::Ticked, GUIElementValue::CreateBool(smooth3D_));

    traceLevelNames_.clear();
    for (const char* key : {"TraceOff", "TraceError", "TraceWarning", "TraceInfo", "TraceVerbose", "TraceDebug"})
        traceLevelNames_.push_back(ZARNMenu::GetGUIText(key));

    commandsSection_ = getOrAddMap(root, "Commands");
    for (int32_t n = 1; n <= 5; ++n) {
        std::string& command = commands_[static_cast<size_t>(n - 1)];
        command = DefaultCommands[n - 1];
        commandsSection_->GetWString("Command" + std::to_string(n), command);
        Post(AppElement::CommandEdit0 + n, MenuRequest::EditText, GUIElementValue::CreateString(command));
        Post(AppElement::CommandButton0 + n, MenuRequest::Title, GUIElementValue::CreateString(command));
    }

    // Off unless the user asked for it: the check talks to a server.
    checkVersion_ = false;
    if (root.GetBool("CheckVersion", checkVersion_))
        Post(AppElement::CheckVersion, MenuRequest::Ticked, GUIElementValue::CreateBool(checkVersion_));
    noKeyboardOnMenu_ = false;
    if (root.GetBool("NoKeyboardOnMenu", noKeyboardOnMenu_))
        Post(AppElement::NoKeyboardOnMenu, MenuRequest::Ticked, GUIElementValue::CreateBool(noKeyboardOnMenu_));

    if (menu_)
        if (auto panel = menu_->FindElement(AppElement::CiaPortsPanel))
            panel->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
    lock.unlock();

    // A test run must not depend on the network, and start-up never waits for it.
    auto testMode = GetArgument(ArgumentKey::TestMode);
    if (checkVersion_ && testMode && testMode->GetBool())
        SkipStep("CheckVersion", "test mode");
    else if (checkVersion_)
        CheckVersion(false);
    return true;
}
