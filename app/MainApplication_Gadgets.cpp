// The menu's start-up and shut-down steps: the ROM warnings shown once the machine is
// built, and the gadgets, the panels the user pinned to stay on screen while the
// menu is closed (section "Gadgets": "Gadget0", "Gadget1", ... in pin order).
#include <cstdio>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/String.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

namespace {

constexpr uint32_t RomWarningSeconds = 600;
constexpr int32_t KindWarning = 1;
constexpr int32_t KindError = 2;
constexpr int32_t IconError = 431;
constexpr int32_t IconWarning = 343;
// Gadgets read at most; keys removed before a save (a few more than are read, so that
// keys a longer list left behind go too).
constexpr int32_t MaxGadgets = 20;
constexpr int32_t GadgetKeysCleared = 25;

std::string GadgetKey(int32_t number)
{
    return FormatString("Gadget%d", number);
}

}  // namespace

void MainApplication::ShowRomWarnings()
{
    if (!menu_)
        return;
    bool allValid = true;
    for (const bool valid : romValid_)
        allValid = allValid && valid;
    if (allValid)
        return;
    menu_->ShowMessage(0, KindError, RomWarningSeconds, ZARNMenu::GetGUIText("RomsNotValid"), IconError);
    // The $E000 half has a text of its own; a menu file without it shows the drive
    // ROM's common text.
    std::string e000 = ZARNMenu::GetGUIText("Rom1541E000Invalid");
    if (e000 == "Rom1541E000Invalid")
        e000 = ZARNMenu::GetGUIText("Rom1541C000Invalid");
    const std::string texts[5] = {ZARNMenu::GetGUIText("RomKernalInvalid"), ZARNMenu::GetGUIText("RomBasicInvalid"),
                                  ZARNMenu::GetGUIText("RomCharInvalid"), ZARNMenu::GetGUIText("Rom1541C000Invalid"),
                                  e000};
    for (int32_t rom = 0; rom < 5; ++rom)
        if (!romValid_[static_cast<size_t>(rom)])
            menu_->ShowMessage(rom + 1, KindWarning, RomWarningSeconds, texts[rom], IconWarning);
}

void MainApplication::LoadGadgets()
{
    if (!menu_)
        return;
    std::vector<int32_t> gadgets;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        ConfigurationMap* section = settings_ ? settings_->FindMap("Gadgets") : nullptr;
        if (!section)
            return;
        for (int32_t i = 0; i < MaxGadgets; ++i) {
            const ConfigurationAttribute* value = ConfigurationMap::AsAttribute(section->Find(GadgetKey(i)));
            if (!value)
                break;  // the first gap ends the list
            int32_t id = 0;
            if (std::sscanf(value->Value().c_str(), "%d", &id) != 1)
                id = 0;
            gadgets.push_back(id);
        }
    }
    menu_->SetPinnedList(gadgets);
}

void MainApplication::SaveGadgets()
{
    if (!menu_)
        return;
    const std::vector<int32_t> gadgets = menu_->GetPinnedList();
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!settings_)
        return;
    ConfigurationMap* section = settings_->FindMap("Gadgets");
    if (!section)
        section = settings_->AddMap("Gadgets");
    for (int32_t i = 0; i < GadgetKeysCleared; ++i)
        section->Remove(GadgetKey(i));
    for (size_t i = 0; i < gadgets.size(); ++i)
        section->SetInt(GadgetKey(static_cast<int32_t>(i)), gadgets[i]);
}
