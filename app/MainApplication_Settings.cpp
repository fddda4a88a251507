// ZARN.ini: reading the settings at start-up and applying them.
#include <algorithm>
#include <filesystem>

#include "app/AppPaths.h"
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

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
    std::string error;
    if (!settings_->Load(&error)) {
        std::error_code exists;
        if (std::filesystem::exists(settings_->Path(), exists)) {
            // A file that is there but does not read is the user's: keep it aside
            // instead of overwriting it with an empty one.
            const std::filesystem::path kept = settings_->Path().string() + ".bad";
            std::error_code renamed;
            std::filesystem::rename(settings_->Path(), kept, renamed);
            PrintConsoleText("ZARN.ini could not be read (" + error + "), kept as " + kept.string() + "\n",
                             ConsoleWarning);
        }
        PrintConsoleText("ZARN.ini file not found in documents path, creating an empty file now.\n", ConsoleWarning);
        if (!settings_->Save(&error)) {
            PrintConsoleText("ZARN.ini could not be created in documents path.\n", ConsoleError);
            LogFormat("Startup", "ZARN.ini: %s\n", error.c_str());
            return false;
        }
    }
    serverSection_ = getOrAddMap(*settings_, "Server");
    romSection_ = getOrAddMap(*settings_, "ROM");
    midiSection_ = getOrAddMap(*settings_, "MIDI");
    gamebaseSection_ = getOrAddMap(*settings_, "Gamebase");
    loggingSection_ = getOrAddMap(*settings_, "Logging");
    vrSection_ = getOrAddMap(*settings_, "VR");
    return true;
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
    if (root.GetBool("HardReset", hardReset_))
        Post(AppElement::HardReset, MenuRequest::Ticked, GUIElementValue::CreateBool(hardReset_));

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

    checkVersion_ = true;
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
        CheckVersion();
    return true;
}

void MainApplication::CheckVersion()
{
    SkipStep("CheckVersion", "no internet services in this build");
}
