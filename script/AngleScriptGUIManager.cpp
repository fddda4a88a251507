/*
 * Lets scripts show info and error messages in the menu and rename the user buttons through the
 * global object GUI. Message calls go straight to the menu, while a new title is posted to the
 * button's element as an event. Without a menu nothing is shown or posted.
 */
#include "script/AngleScriptGUIManager.h"

#include <angelscript.h>

#include "core/Log.h"
#include "core/String.h"
#include "menu/GUIElementValue.h"
#include "menu/GUIManager.h"
#include "script/AngleScriptRuntime.h"

using namespace AngelScript;

namespace {

constexpr int32_t InfoKind = 0, ErrorKind = 2;
constexpr int32_t InfoIcon = 387, ErrorIcon = 431;
constexpr uint32_t MessageSeconds = 3;
constexpr int32_t SetTitleRequest = 19;

}  // namespace

void AngleScriptGUIManager::Register(asIScriptEngine* engine)
{
    const char* type = "GUIType";
    // The engine does not count references to this type, so the registered object must outlive the
    // scripts' use of it.
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    engine->RegisterObjectMethod(type, "void ShowInfoMessage(string text)",
                                 asMETHOD(AngleScriptGUIManager, ShowInfoMessage), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void ShowErrorMessage(string text)",
                                 asMETHOD(AngleScriptGUIManager, ShowErrorMessage), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void SetButtonTitle(int buttonId, string title)",
                                 asMETHOD(AngleScriptGUIManager, SetButtonTitle), asCALL_THISCALL);
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "GUI").c_str(), this);
}

void AngleScriptGUIManager::ShowInfoMessage(std::string text)
{
    // Info and error messages share one MessageId and differ only in kind and icon.
    if (menu_)
        menu_->ShowMessage(MessageId, InfoKind, MessageSeconds, NarrowToWide(text.c_str()), InfoIcon);
}

void AngleScriptGUIManager::ShowErrorMessage(std::string text)
{
    if (menu_)
        menu_->ShowMessage(MessageId, ErrorKind, MessageSeconds, NarrowToWide(text.c_str()), ErrorIcon);
}

void AngleScriptGUIManager::SetButtonTitle(int32_t buttonId, std::string title)
{
    // Tested before the menu, so a wrong number is logged even when there is no menu.
    if (buttonId < 1 || buttonId > 5) {
        LogFormat(ApiLogCategory,
                  "System::SetButtonTitle(buttonId, title): buttonId has to be an integer value from 1..5; %d was "
                  "given.\n",
                  buttonId);
        return;
    }
    // Button 3 gives element 1552 - 1 + 3 = 1554.
    if (menu_)
        menu_->PostEvent(FirstUserButton - 1 + buttonId, SetTitleRequest,
                         ZARNMenu::GUIElementValue::CreateString(NarrowToWide(title.c_str())), nullptr);
}
