// Timed messages, pinned panels, run-time element ids and run-time element creation.
#include "menu/GUIElementButton.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementLabel.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementText.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIManager.h"
#include "platform/Time.h"

#include <algorithm>

namespace ZARNMenu {

// ---------------------------------------------------------------- messages

void GUIManager::ShowMessage(int32_t messageId, int32_t kind, uint32_t seconds, const std::string& text,
                             int32_t icon)
{
    auto message = std::make_shared<GUIMessage>();
    message->kind = kind;
    message->text = text;
    // The monotonic clock keeps the duration right when the wall clock is set. The seconds are
    // widened before the multiplication, since from 4294968 seconds on the product would no longer
    // fit 32 bits.
    message->expiry = zarn::platform::MonotonicMilliseconds() + static_cast<uint64_t>(seconds) * 1000;
    message->id = messageId;
    message->icon = icon;
    std::lock_guard<std::mutex> guard(messageLock_);
    // A message with the same id is replaced, text and expiry included. The message was filled in
    // before the lock was taken, so the lock covers only this step.
    messages_[messageId] = std::move(message);
}

void GUIManager::RemoveMessage(int32_t messageId)
{
    std::lock_guard<std::mutex> guard(messageLock_);
    messages_.erase(messageId);
}

bool GUIManager::GetActiveMessages(std::vector<std::shared_ptr<GUIMessage>>& messages)
{
    std::lock_guard<std::mutex> guard(messageLock_);
    if (messages_.empty())
        return false;
    // From here on the caller's list is rewritten. When all messages turn out to be expired, it
    // ends up empty and the result is false as well, so false does not tell whether the list was
    // touched.
    messages.clear();
    const uint64_t now = zarn::platform::MonotonicMilliseconds();
    for (auto it = messages_.begin(); it != messages_.end();) {
        // A message is still shown in the very millisecond of its expiry, so one with 0 seconds
        // can appear once.
        if (it->second->expiry < now) {
            it = messages_.erase(it);
        } else {
            // The pointer is shared, so the caller may go on using the message after RemoveMessage
            // or a replacement. The order is by message id, not by time.
            messages.push_back(it->second);
            ++it;
        }
    }
    return !messages.empty();
}

bool GUIManager::HasMessages()
{
    // Expired messages count here until GetActiveMessages drops them; this method looks at no
    // clock.
    std::lock_guard<std::mutex> guard(messageLock_);
    return !messages_.empty();
}

// ---------------------------------------------------------------- pinned panels

bool GUIManager::IsPinned(int32_t elementId)
{
    // Pin and Unpin call this while they hold the same lock, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    return std::find(pinnedIds_.begin(), pinnedIds_.end(), elementId) != pinnedIds_.end();
}

void GUIManager::Pin(int32_t elementId)
{
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    // Pinning twice must not add a second entry, and the first one keeps its place in the pin
    // order.
    if (!IsPinned(elementId))
        pinnedIds_.push_back(elementId);
}

void GUIManager::Unpin(int32_t elementId)
{
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    // Erases all copies, because SetPinnedList takes over a list without looking for duplicates.
    if (IsPinned(elementId))
        pinnedIds_.erase(std::remove(pinnedIds_.begin(), pinnedIds_.end(), elementId), pinnedIds_.end());
}

bool GUIManager::GetPinnedElements(std::vector<GUIElementPtr>& elements)
{
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    if (pinnedIds_.empty())
        return false;
    // An id without a registered element is skipped but stays pinned, so its panel returns once
    // such an element is registered. The result can therefore be true with nothing appended.
    for (int32_t id : pinnedIds_)
        if (GUIElementPtr element = FindElement(id))
            elements.push_back(std::move(element));
    return true;
}

void GUIManager::SetPinnedList(const std::vector<int32_t>& ids)
{
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    pinnedIds_ = ids;
}

std::vector<int32_t> GUIManager::GetPinnedList()
{
    std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
    // The copy is made while the lock is held, so the caller can walk through it while other
    // threads pin and unpin.
    return pinnedIds_;
}

// ---------------------------------------------------------------- run-time ids

int32_t GUIManager::AllocateElementId()
{
    // The smallest free number above the lowest id in use: numbers below it are not
    // handed out again while any id is in use.
    std::lock_guard<std::mutex> guard(idLock_);
    int32_t id = FirstRunTimeElementId;
    // Walks the sorted ids for the first gap and otherwise takes the highest plus one. With
    // 100000, 100001 and 100003 in use the walk stops at 100003 and gives 100002; with only 100005
    // in use it gives 100006. When no id is in use, counting starts at FirstRunTimeElementId.
    if (!usedIds_.empty()) {
        auto it = usedIds_.begin();
        int32_t before = *it;
        id = *usedIds_.rbegin() + 1;
        for (++it; it != usedIds_.end(); ++it) {
            if (*it != before + 1) {
                id = before + 1;
                break;
            }
            before = *it;
        }
    }
    usedIds_.insert(id);
    return id;
}

void GUIManager::FreeElementId(int32_t id)
{
    // -1 stands for "no id", so callers may pass it without a test. An id that is not in use is
    // ignored by the erase.
    if (id == -1)
        return;
    std::lock_guard<std::mutex> guard(idLock_);
    usedIds_.erase(id);
}

// ---------------------------------------------------------------- run-time elements

GUIValuePtr GUIManager::CreateRunTimeElement(const GUIEventPtr& event)
{
    // The request must carry the new id as an integer and the title as a string. Anything else is
    // answered with false before an element is created.
    const GUIValuePtr value = event->GetValue();
    const GUIValuePtr value2 = event->GetValue2();
    if (!value || !value2 || value->type != GUIElementValue::Int || value2->type != GUIElementValue::String)
        return GUIElementValue::CreateBool(false);
    const int32_t id = value->intValue;
    const std::string& title = value2->stringValue;
    GUIElementPtr element;
    switch (event->GetCode()) {
    case GUICode::CreateLabel:
        element = std::make_shared<GUIElementLabel>(this, id, title, -1);
        break;
    case GUICode::CreateGroup:
        element = std::make_shared<GUIElementGroup>(this, id, title, -1);
        break;
    case GUICode::CreateTextEdit:
        element = std::make_shared<GUIElementTextEdit>(this, id, title, std::string(), -1);
        break;
    case GUICode::CreateChoose:
        element = std::make_shared<GUIElementChoose>(this, id, title, std::vector<std::string>(), 0, -1);
        break;
    case GUICode::CreateButton:
        element = std::make_shared<GUIElementButton>(this, id, title, -1);
        break;
    case GUICode::CreateCheckBox:
        element = std::make_shared<GUIElementCheckBox>(this, id, title, -1);
        break;
    case GUICode::CreateText:
        element = std::make_shared<GUIElementText>(this, id, title, -1);
        break;
    case GUICode::CreateDraw:
        element = std::make_shared<GUIElementDraw>(this, id, title, -1);
        break;
    case GUICode::CreateNumberInt:
        // Value, limits and steps all start at 0, unlike number elements from the file, whose
        // limits default to -100 and 100.
        element = std::make_shared<GUIElementNumberInt>(this, id, title, 0, 0, 0, 0, 0, -1);
        break;
    // Each code without a case above ends up as a float number element, so the caller must pass on
    // creation codes only.
    default:
        element = std::make_shared<GUIElementNumberFloat>(this, id, title, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1);
        break;
    }
    // This enters the element under its id but gives it no parent; placing it in the tree is a
    // separate step, done by AddElement.
    RegisterElement(element);
    return GUIElementValue::CreateBool(true);
}

}  // namespace ZARNMenu
