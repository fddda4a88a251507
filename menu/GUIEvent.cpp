/*
 * Stores what a request was made with; its reply and done signal are filled in later.
 */
#include "menu/GUIEvent.h"

#include <utility>

namespace ZARNMenu {

GUIEvent::GUIEvent(int32_t elementId, int32_t code, GUIValuePtr value, GUIValuePtr value2, bool waited)
    : elementId_(elementId), code_(code), value_(std::move(value)), value2_(std::move(value2)), waited_(waited)
{
}

GUIEvent::~GUIEvent() = default;

}  // namespace ZARNMenu
