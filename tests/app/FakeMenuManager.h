// A menu manager that records what the application asks of the menu (queued and sent
// requests, timed messages and their removal) and then does it as the real one does,
// so that the menu's own state stays true. Shared by the menu action tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppStart.h"
#include "MenuStart.h"
#include "app/MainApplication.h"
#include "menu/GUIManager.h"

namespace zarn::test {

class FakeMenuManager final : public ZARNMenu::GUIManager {
public:
    struct Request {
        int32_t elementId;
        int32_t code;
        ZARNMenu::GUIValuePtr value;
        ZARNMenu::GUIValuePtr value2;
        bool sent;  // SendEvent, not PostEvent
    };
    struct Message {
        int32_t id;
        int32_t kind;
        uint32_t seconds;
        std::string text;
        int32_t icon;
    };

    void PostEvent(int32_t elementId, int32_t code, ZARNMenu::GUIValuePtr value = nullptr,
                   ZARNMenu::GUIValuePtr value2 = nullptr) override
    {
        record({elementId, code, value, value2, false});
        GUIManager::PostEvent(elementId, code, std::move(value), std::move(value2));
    }
    ZARNMenu::GUIValuePtr SendEvent(int32_t elementId, int32_t code, ZARNMenu::GUIValuePtr value = nullptr,
                                    ZARNMenu::GUIValuePtr value2 = nullptr) override
    {
        record({elementId, code, value, value2, true});
        return GUIManager::SendEvent(elementId, code, std::move(value), std::move(value2));
    }
    void ShowMessage(int32_t messageId, int32_t kind, uint32_t seconds, const std::string& text,
                     int32_t icon) override
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            messages_.push_back({messageId, kind, seconds, text, icon});
        }
        GUIManager::ShowMessage(messageId, kind, seconds, text, icon);
    }
    void RemoveMessage(int32_t messageId) override
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            removed_.push_back(messageId);
        }
        GUIManager::RemoveMessage(messageId);
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_;
    }
    // The requests to one element, in order.
    std::vector<Request> RequestsTo(int32_t elementId) const
    {
        std::vector<Request> found;
        for (const Request& r : Requests())
            if (r.elementId == elementId)
                found.push_back(r);
        return found;
    }
    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return messages_;
    }
    std::vector<int32_t> RemovedMessages() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return removed_;
    }
    // Forgets what was recorded (the start-up's requests, say).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.clear();
        messages_.clear();
        removed_.clear();
    }

private:
    void record(Request request)
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(std::move(request));
    }

    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<Message> messages_;
    std::vector<int32_t> removed_;
};

// The application with the shipped GUI.xml loaded into a fake menu manager, started
// as main starts it up to the drives, the video norm and the REU (the clock is not
// started: the machine is real but not clocked). `fake` stays owned by the application.
inline std::unique_ptr<MainApplication> StartWithFakeMenu(std::vector<const char*> words, FakeMenuManager*& fake)
{
    words.insert(words.begin(), "zarn");
    ArgumentMap arguments;
    EXPECT_EQ(ParseCommandLine(arguments, static_cast<int32_t>(words.size()), words.data()), ArgumentsAccepted);
    auto app = std::make_unique<MainApplication>(arguments);
    EXPECT_TRUE(app->InitWithoutConfig());
    auto manager = std::make_unique<FakeMenuManager>();
    fake = manager.get();
    app->UseGUIManager(std::move(manager));
    EXPECT_TRUE(app->InitGUIManager((ProgramFolder() / "GUI.xml").string()));
    EXPECT_TRUE(app->LoadConfigurationFile());
    EXPECT_TRUE(app->InitWithConfiguration());
    app->InitPlaybackRecorder();
    EXPECT_TRUE(app->InitComputer());
    EXPECT_TRUE(app->InitDrives());
    app->SetupPALNTSC();
    EXPECT_TRUE(app->InitREU(true));
    return app;
}

}  // namespace zarn::test
