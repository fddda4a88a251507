// Canvas2D: the small 2D drawing layer of the menus and panels, over Cairo (shapes,
// images) and Pango (text). A panel draws into whatever Cairo context its window
// hands it for the frame; the objects here (text formats, layouts, brushes, stroke
// styles, images) do not belong to a context and live as long as their owner keeps
// them.
//
// Coordinates are float pixels with the origin at the top left. Colours are straight
// (not premultiplied) red, green, blue, alpha in 0..1. Strokes are centred on the
// outline, as in every common 2D API. Text sizes are in pixels.
//
// Every drawing call that is given a null brush, format, layout or image draws
// nothing: a panel whose resources could only partly be made still draws the rest.
//
// Threads: a TextFactory and the layouts made from it are used by one thread. Every
// call here that reaches the font libraries holds their one TextLock (TextLock.h):
// their caches are shared by every thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoAttribute PangoAttribute;

namespace zarn::platform {

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

struct PointF {
    float x = 0.0f, y = 0.0f;
};

struct SizeF {
    float width = 0.0f, height = 0.0f;
};

struct RectF {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;

    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // Edges included.
    bool Contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    bool ContainsStrictly(float x, float y) const { return x > left && x < right && y > top && y < bottom; }
    // Grown by d on each side (shrunk for a negative d).
    RectF Inflated(float d) const { return {left - d, top - d, right + d, bottom + d}; }
};

struct RoundedRectF {
    RectF rect;
    float radiusX = 0.0f, radiusY = 0.0f;
};

struct GradientStop {
    float position = 0.0f;
    Color color;
};
using GradientStops = std::vector<GradientStop>;

// A paint source: one colour, or a linear gradient between two points whose colours
// are clamped beyond the ends. A gradient can be moved with a translation.
class Brush {
public:
    static std::unique_ptr<Brush> Solid(const Color& color);
    static std::unique_ptr<Brush> LinearGradient(PointF start, PointF end, const GradientStops& stops);
    ~Brush();
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

    bool IsSolid() const { return solid_; }
    const Color& GetColor() const { return color_; }
    void SetTranslation(float dx, float dy);
    PointF GetTranslation() const { return translation_; }

    // Makes the brush the context's source.
    void Apply(cairo_t* cr) const;

private:
    Brush() = default;

    bool solid_ = true;
    Color color_;
    PointF translation_;
    cairo_pattern_t* pattern_ = nullptr;  // gradients only
};

enum class CapStyle { Flat, Square, Round };
enum class LineJoin { Miter, Bevel, Round };
enum class DashStyle { Solid, Dash, Dot, DashDot };

// How outlines are stroked; dashes are measured in stroke widths.
struct StrokeStyle {
    CapStyle startCap = CapStyle::Flat;
    CapStyle endCap = CapStyle::Flat;
    CapStyle dashCap = CapStyle::Flat;  // Cairo caps dashes like the line ends
    LineJoin lineJoin = LineJoin::Miter;
    float miterLimit = 10.0f;
    DashStyle dashStyle = DashStyle::Solid;
    float dashOffset = 0.0f;
};

enum class FontStyle { Normal, Oblique, Italic };
// 1 ultra-condensed .. 5 normal .. 9 ultra-expanded.
enum class FontStretch : int32_t { Condensed = 3, SemiCondensed = 4, Normal = 5, SemiExpanded = 6 };
enum class TextAlignment { Leading, Trailing, Center };
enum class ParagraphAlignment { Near, Far, Center };
// What a layout does with text wider than its box: break it into lines, keep it on
// one line (to be clipped), or keep one line ended by an ellipsis.
enum class TextWrapping { Wrap, NoWrap, Ellipsis };

inline constexpr int32_t FontWeightNormal = 400;
inline constexpr int32_t FontWeightMedium = 500;
inline constexpr int32_t FontWeightSemiBold = 600;
inline constexpr int32_t FontWeightBold = 700;

// The font machinery of one drawing thread: a font map and a context with fixed
// metrics, so that a layout measures the same on every target.
class TextFactory {
public:
    TextFactory();
    ~TextFactory();
    TextFactory(const TextFactory&) = delete;
    TextFactory& operator=(const TextFactory&) = delete;

    PangoContext* GetContext() const { return context_; }

private:
    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
};

class TextFormat {
public:
    TextFormat(const std::string& family, int32_t weight, FontStyle style, FontStretch stretch, float size,
               std::string locale);
    ~TextFormat();
    TextFormat(const TextFormat&) = delete;
    TextFormat& operator=(const TextFormat&) = delete;

    void SetTextAlignment(TextAlignment alignment) { textAlignment_ = alignment; }
    void SetParagraphAlignment(ParagraphAlignment alignment) { paragraphAlignment_ = alignment; }
    TextAlignment GetTextAlignment() const { return textAlignment_; }
    ParagraphAlignment GetParagraphAlignment() const { return paragraphAlignment_; }
    float GetSize() const { return size_; }
    int32_t GetWeight() const { return weight_; }
    const std::string& GetLocale() const { return locale_; }
    const PangoFontDescription* GetFontDescription() const { return font_; }

private:
    PangoFontDescription* font_;
    int32_t weight_;
    float size_;
    std::string locale_;
    TextAlignment textAlignment_ = TextAlignment::Leading;
    ParagraphAlignment paragraphAlignment_ = ParagraphAlignment::Near;
};

// The number of characters (code points) of UTF-8 text.
uint32_t CharacterCount(std::string_view text);

// A range of characters (code points, not bytes).
struct TextRange {
    uint32_t start = 0;
    uint32_t length = UINT32_MAX;
};

struct TextMetrics {
    float left = 0.0f;    // of the text within the box
    float top = 0.0f;
    float width = 0.0f;   // of the text's lines
    float height = 0.0f;
    float layoutWidth = 0.0f;  // the box
    float layoutHeight = 0.0f;
    int32_t lineCount = 0;
};

struct HitTestMetrics {
    float left = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f;
};

// Text laid out in a box of a maximum width and height: lines, alignment within the
// box and per-range formatting. The text is placed at the box's top-left corner.
class TextLayout {
public:
    // Null when the layout cannot be made (no factory or format). Invalid UTF-8 is
    // shown with replacement characters.
    static std::unique_ptr<TextLayout> Create(const TextFactory& factory, std::string_view text,
                                              const TextFormat& format, float maxWidth, float maxHeight);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    const std::string& GetText() const { return text_; }
    float GetMaxWidth() const { return maxWidth_; }
    float GetMaxHeight() const { return maxHeight_; }

    void SetTextAlignment(TextAlignment alignment);
    void SetParagraphAlignment(ParagraphAlignment alignment) { paragraphAlignment_ = alignment; }
    void SetWrapping(TextWrapping wrapping);
    void SetFontWeight(int32_t weight, TextRange range = {});
    void SetFontStyle(FontStyle style, TextRange range = {});
    void SetFontSize(float size, TextRange range = {});

    TextMetrics GetMetrics() const;
    // Where the caret before (or, trailing, after) the character stands, relative to
    // the box; `metrics` gets the character's cell (its height is the line's).
    // Indexes past the end give the end of the text.
    PointF HitTestTextPosition(uint32_t characterIndex, bool trailing, HitTestMetrics* metrics) const;

    PangoLayout* GetPangoLayout() const { return layout_; }
    // The text's offset from the box's corner that the alignments give.
    PointF GetTextOffset() const;

private:
    TextLayout() = default;
    void AddAttribute(PangoAttribute* attribute, TextRange range);
    void ApplyWidth();

    PangoLayout* layout_ = nullptr;
    std::string text_;
    float maxWidth_ = 0.0f;
    float maxHeight_ = 0.0f;
    TextAlignment textAlignment_ = TextAlignment::Leading;
    ParagraphAlignment paragraphAlignment_ = ParagraphAlignment::Near;
    TextWrapping wrapping_ = TextWrapping::Wrap;
};

// A picture in 32-bit premultiplied ARGB, ready to be drawn.
class Image {
public:
    // The largest edge a picture file may have.
    static constexpr int32_t MaxEdge = 4096;

    // Null with `error` set when the file is missing, unreadable, not a PNG picture,
    // or larger than MaxEdge on an edge.
    static std::unique_ptr<Image> LoadPng(const std::filesystem::path& path, std::string* error = nullptr);
    // A copy of premultiplied 0xAARRGGBB pixels, rows `width` apart; null for an empty
    // or too large picture.
    static std::unique_ptr<Image> FromPixels(const uint32_t* pixels, int32_t width, int32_t height);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    SizeF GetSize() const { return {static_cast<float>(width_), static_cast<float>(height_)}; }
    cairo_surface_t* GetSurface() const { return surface_; }

private:
    Image() = default;

    cairo_surface_t* surface_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// A Cairo context bound for drawing, with the pixel size of its target. Unbound, every
// call does nothing.
class Canvas2D {
public:
    Canvas2D() = default;
    Canvas2D(cairo_t* target, float pixelWidth, float pixelHeight) { Bind(target, pixelWidth, pixelHeight); }
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    // The context is not owned; binding another one (or null) lets go of the old one.
    void Bind(cairo_t* target, float pixelWidth, float pixelHeight);
    // The pixel size of an image target; (0, 0) for other targets.
    static SizeF TargetSize(cairo_t* target);
    cairo_t* GetContext() const { return cr_; }
    bool IsBound() const { return cr_ != nullptr; }
    SizeF GetPixelSize() const { return pixelSize_; }
    // In device-independent pixels; the same as pixels here.
    SizeF GetSize() const { return pixelSize_; }

    void Clear(const Color& color);
    void FillRectangle(const RectF& rect, const Brush* brush);
    void DrawRectangle(const RectF& rect, const Brush* brush, float strokeWidth, const StrokeStyle* style = nullptr);
    void FillRoundedRectangle(const RoundedRectF& rect, const Brush* brush);
    void DrawRoundedRectangle(const RoundedRectF& rect, const Brush* brush, float strokeWidth,
                              const StrokeStyle* style = nullptr);
    void DrawLine(PointF from, PointF to, const Brush* brush, float strokeWidth, const StrokeStyle* style = nullptr);
    // The whole picture scaled into the rectangle, smoothly.
    void DrawBitmap(const Image* image, const RectF& destination, float opacity = 1.0f);
    // The same, turned clockwise by `degrees` about `pivot`.
    void DrawBitmapRotated(const Image* image, const RectF& destination, float opacity, float degrees, PointF pivot);
    void FillEllipse(PointF center, float radiusX, float radiusY, const Brush* brush);
    // With `clip` nothing is drawn outside the layout's box.
    void DrawTextLayout(PointF origin, const TextLayout* layout, const Brush* brush, bool clip);
    // A text in a box, laid out on one line for the call.
    void DrawText(const TextFactory& factory, std::string_view text, const TextFormat* format, const RectF& box,
                  const Brush* brush, bool clip);

    // Nothing is drawn outside the rectangle until the matching PopClip.
    void PushClip(const RectF& rect);
    void PopClip();

private:
    bool Usable() const;
    void Stroke(const Brush* brush, float strokeWidth, const StrokeStyle* style);

    cairo_t* cr_ = nullptr;  // not owned
    SizeF pixelSize_;
    int32_t clipDepth_ = 0;
};

}  // namespace zarn::platform
