// GUIEvent: one queued menu request, and the code numbers of requests and listener
// notifications.
#pragma once

#include <cstdint>
#include <memory>

#include "menu/GUIElementValue.h"

namespace ZARNMenu {

// Listener notifications (1-16, 55 and above) and requests (17-54).
struct GUICode {
    // SetFocusedElement sends the loss for the old element before the gain for the new one.
    static constexpr int32_t FocusLost = 1;
    static constexpr int32_t FocusGained = 2;
    static constexpr int32_t ButtonPressed = 3;
    static constexpr int32_t ButtonReleased = 4;
    static constexpr int32_t CheckChanged = 5;
    static constexpr int32_t ChooseSelecting = 6;
    static constexpr int32_t ChooseOpened = 7;
    static constexpr int32_t ChooseClosed = 8;
    // Carries the whole text after each typed change, not just the part that changed.
    static constexpr int32_t TextChanged = 9;
    static constexpr int32_t TextEditStarted = 10;
    // The first value is the text now, the second the text from when the edit began.
    static constexpr int32_t TextEditEnded = 11;
    static constexpr int32_t GroupEntering = 12;
    static constexpr int32_t GroupEntered = 13;
    static constexpr int32_t NumberEditStarted = 14;
    static constexpr int32_t NumberEditEnded = 15;
    static constexpr int32_t NumberStepped = 16;

    // From here to SetTag, and for SetIcon, a request without a value is served but changes
    // nothing.
    static constexpr int32_t SetVisible = 17;
    static constexpr int32_t SetEnabled = 18;
    static constexpr int32_t SetTitle = 19;
    static constexpr int32_t SetDescription = 20;
    static constexpr int32_t SetFontSize = 21;
    static constexpr int32_t SetTag = 22;
    static constexpr int32_t SetEditText = 23;
    static constexpr int32_t SetSelection = 24;
    static constexpr int32_t SetChecked = 25;
    static constexpr int32_t SetValue = 26;
    static constexpr int32_t SetRange = 27;
    static constexpr int32_t SetSteps = 28;
    static constexpr int32_t Remove = 29;
    // The answers to these four come back as the event's reply, so only a waiting sender can use
    // them.
    static constexpr int32_t GetTitle = 30;
    static constexpr int32_t GetDescription = 31;
    static constexpr int32_t GetVisible = 32;
    static constexpr int32_t GetEnabled = 33;
    static constexpr int32_t SetFocus = 34;
    // The create codes must stay one unbroken run: the manager tests for the range from
    // CreateLabel to CreateNumberFloat, so 40 makes an element while 45 does not. They are
    // addressed to ManagerId.
    static constexpr int32_t CreateLabel = 35;
    static constexpr int32_t CreateGroup = 36;
    static constexpr int32_t CreateTextEdit = 37;
    static constexpr int32_t CreateChoose = 38;
    static constexpr int32_t CreateButton = 39;
    static constexpr int32_t CreateCheckBox = 40;
    static constexpr int32_t CreateText = 41;
    static constexpr int32_t CreateDraw = 42;
    static constexpr int32_t CreateNumberInt = 43;
    static constexpr int32_t CreateNumberFloat = 44;
    static constexpr int32_t SetIcon = 45;
    // These four take the other element's id as an Int and reply with a Bool.
    static constexpr int32_t InsertAfter = 46;
    static constexpr int32_t InsertBefore = 47;
    static constexpr int32_t SetFirstChild = 48;
    static constexpr int32_t AddChild = 49;
    // These four reply with an Int id, or with nothing when there is no such relative.
    static constexpr int32_t GetParentId = 50;
    static constexpr int32_t GetPreviousId = 51;
    static constexpr int32_t GetNextId = 52;
    static constexpr int32_t GetFirstChildId = 53;
    static constexpr int32_t Redraw = 54;
    static constexpr int32_t FirstApplicationCode = 55;  // to id -1: passed to the listeners
};

// The element id that addresses the manager itself (and the root's id).
inline constexpr int32_t ManagerId = -1;

class GUIEvent;
using GUIEventPtr = std::shared_ptr<GUIEvent>;

// Shared by the sender and the thread that drains the queue. The handler writes the reply first
// and done_ is set afterwards, so a waiting sender may read the reply only once it has seen done_.
class GUIEvent {
public:
    // `waited`: made by SendEvent, whose caller waits for the done signal.
    GUIEvent(int32_t elementId, int32_t code, GUIValuePtr value, GUIValuePtr value2, bool waited);
    virtual ~GUIEvent();

    int32_t GetElementId() const { return elementId_; }
    int32_t GetCode() const { return code_; }
    GUIValuePtr GetValue() const { return value_; }
    GUIValuePtr GetValue2() const { return value2_; }
    GUIValuePtr GetReply() const { return reply_; }
    // A later call replaces an earlier reply.
    void SetReply(GUIValuePtr reply) { reply_ = std::move(reply); }
    bool IsWaited() const { return waited_; }

private:
    friend class GUIManager;  // sets `done_` under its send lock

    int32_t elementId_;
    int32_t code_;
    GUIValuePtr value_;
    // Passed on to the listeners together with value_ for application codes.
    GUIValuePtr value2_;
    // Stays null when the element id is unknown or the handler gives no answer.
    GUIValuePtr reply_;
    // Posted events have this false, and no done signal is given for them.
    bool waited_;
    bool done_ = false;  // the done signal: guarded by the manager's send lock
};

}  // namespace ZARNMenu
