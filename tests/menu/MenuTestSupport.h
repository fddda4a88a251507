// Shared helpers of the menu tests: a listener that records notifications, and a
// loader for menu definitions written inline.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

namespace zarn::test {

struct Notification {
    int32_t elementId;  // -2 for no element
    int32_t code;
    ZARNMenu::GUIValuePtr value;
    ZARNMenu::GUIValuePtr value2;
};

class RecordingListener : public ZARNMenu::IGUIEvent {
public:
    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr value,
                    ZARNMenu::GUIValuePtr value2) override
    {
        seen.push_back({element ? element->GetId() : -2, code, std::move(value), std::move(value2)});
    }
    // The codes seen, without the focus notifications 1 and 2.
    std::vector<int32_t> codes() const
    {
        std::vector<int32_t> out;
        for (const Notification& n : seen)
            if (n.code > 2)
                out.push_back(n.code);
        return out;
    }
    std::vector<Notification> seen;
};

// Writes the text to a scratch file and loads it into the manager.
inline HRESULT LoadMenuText(ZARNMenu::GUIManager& manager, const std::string& xml)
{
    const std::filesystem::path path = scratchDir() / "GUI.xml";
    std::ofstream(path, std::ios::binary) << xml;
    return manager.Load(path);
}

// A whole document around an element section (and an optional text section).
inline std::string MenuDocument(const std::string& elements, const std::string& strings = std::string())
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<GUI>\n" +
           (strings.empty() ? std::string() : "<Strings>" + strings + "</Strings>\n") + "<Elements>" + elements +
           "</Elements>\n</GUI>\n";
}

}  // namespace zarn::test
