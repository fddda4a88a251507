// A panel drawer that records what a panel draws (texts, lines, outlines, fills,
// circles, icons) in the panel's own coordinates, for the panel tests.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/PanelDrawer.h"

namespace zarn::test {

using zarn::panels::PanelFont;
using zarn::panels::PanelInk;
using zarn::panels::PointF;
using zarn::panels::RectF;

// Each drawing call appends a record of its arguments to the list for its kind, and a test then
// searches the lists or reads them directly, as all fields are public. Order is kept within a list
// but not between lists, so the records cannot tell whether a fill came before a text. The ids in
// missingIcons steer both HasIcon and Icon, and that set is the only state that outlives Clear.
class RecordingPanelDrawer final : public zarn::panels::PanelDrawer {
public:
    struct TextCall {
        std::string text;
        PanelFont font;
        RectF box;
        PanelInk ink;
    };
    struct LineCall {
        PointF from, to;
        PanelInk ink;
        float width;
        bool dashed;
    };
    struct RectCall {
        RectF rect;
        PanelInk ink;
        float width;  // 0 for fills
    };
    struct CircleCall {
        PointF center;
        float radius;
        PanelInk ink;
    };
    struct IconCall {
        int32_t id;
        RectF rect;
        float opacity, degrees;
        PointF pivot;
    };

    void Text(std::string_view text, PanelFont font, const RectF& box, PanelInk ink) override
    {
        // The characters are copied, since the view may point at a string that is gone when the
        // test looks.
        texts.push_back({std::string(text), font, box, ink});
    }
    void Line(PointF from, PointF to, PanelInk ink, float width, bool dashed) override
    {
        lines.push_back({from, to, ink, width, dashed});
    }
    void Outline(const RectF& rect, PanelInk ink, float width) override { outlines.push_back({rect, ink, width}); }
    void Fill(const RectF& rect, PanelInk ink) override { fills.push_back({rect, ink, 0.0f}); }
    void FillCircle(PointF center, float radius, PanelInk ink) override { circles.push_back({center, radius, ink}); }
    bool HasIcon(int32_t id) override { return !missingIcons.count(id); }
    void Icon(int32_t id, const RectF& rect, float opacity, float degrees, PointF pivot) override
    {
        // A missing icon is dropped here too, so a panel that draws without asking HasIcon leaves
        // no record.
        if (!missingIcons.count(id))
            icons.push_back({id, rect, opacity, degrees, pivot});
    }

    // Assigns a fresh drawer built from a copy of missingIcons, which empties the six lists;
    // pointers from the Find methods are invalid afterwards.
    void Clear() { *this = RecordingPanelDrawer{missingIcons}; }
    RecordingPanelDrawer() = default;
    explicit RecordingPanelDrawer(std::set<int32_t> missing) : missingIcons(std::move(missing)) {}

    // Compares the whole text and returns the first match in drawing order, or null. The pointer
    // leads into the vector, so a later Text call may invalidate it.
    const TextCall* FindText(const std::string& text) const
    {
        for (const TextCall& t : texts)
            if (t.text == text)
                return &t;
        return nullptr;
    }
    const IconCall* FindIcon(int32_t id) const
    {
        for (const IconCall& i : icons)
            if (i.id == id)
                return &i;
        return nullptr;
    }
    bool Empty() const
    {
        // Only recorded calls count: a drawer with missing icons set is still empty.
        return texts.empty() && lines.empty() && outlines.empty() && fills.empty() && circles.empty() && icons.empty();
    }

    std::set<int32_t> missingIcons;
    std::vector<TextCall> texts;
    std::vector<LineCall> lines;
    std::vector<RectCall> outlines;
    std::vector<RectCall> fills;
    std::vector<CircleCall> circles;
    std::vector<IconCall> icons;
};

}  // namespace zarn::test
