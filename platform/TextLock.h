// TextLock: the one lock of the font libraries. Pango, HarfBuzz, fontconfig and Cairo
// keep their fonts, glyphs and font configuration in caches shared by the whole
// process: two threads that lay out or draw text meet there even with text factories
// of their own (the desktop window and the headset draw menus, panels, the timeline
// and the grid at the same time). Every call into them that makes, measures, draws or
// frees text (Canvas2D's text objects, Cairo's own text calls) is made holding it.
//
// Order: it is the innermost lock. It is taken inside any other (the menu's draw lock,
// a window's renderer lock), and while it is held nothing else is locked and no
// callback runs, so it cannot close a cycle of locks. It is recursive, so that a text
// call made from another one (a line drawn through a layout made for it) nests.
#pragma once

#include <mutex>

namespace zarn::platform {

class TextLock {
public:
    TextLock();
    ~TextLock() = default;
    TextLock(const TextLock&) = delete;
    TextLock& operator=(const TextLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace zarn::platform
