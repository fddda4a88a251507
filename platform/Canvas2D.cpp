/*
 * Draws shapes, pictures and text on a cairo context that the caller provides, with Pango laying
 * out the text. Bind sets the target, and the drawing calls then do nothing while that context is
 * missing or in an error state, or when an argument they check is unusable. Outlines build a path
 * and hand it to Stroke; brushes set the cairo source just before the paint. Text goes from a
 * factory's Pango context and a format into a layout, which is measured, offset inside its box and
 * shown. Text work runs under TextLock, which nested calls take again, so it has to be re-entrant
 * on one thread.
 */
#include "platform/Canvas2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/Files.h"
#include "platform/PangoLibrary.h"
#include "platform/TextLock.h"

namespace zarn::platform {

namespace {

bool Finite(float v)
{
    return std::isfinite(v);
}

bool Finite(const RectF& r)
{
    return Finite(r.left) && Finite(r.top) && Finite(r.right) && Finite(r.bottom);
}

// 1536 Pango units come back as 1.5 pixels; the division is done in double, so the fraction
// survives.
double FromPango(int value)
{
    return static_cast<double>(value) / PANGO_SCALE;
}

// Pango measures in 1/1024 pixel in an int; boxes beyond a million pixels are the same
// as unbounded for any text we draw.
int ToPango(float pixels)
{
    // std::clamp passes a NaN through, and converting one to int is undefined, so finiteness is
    // tested first. The upper limit gives 1,024,000,000 units, which still fits a 32-bit int.
    const float clamped = std::clamp(Finite(pixels) ? pixels : 0.0f, 0.0f, 1.0e6f);
    return static_cast<int>(clamped * PANGO_SCALE);
}

// The byte offset of a character index in valid UTF-8; the end for an index past it.
uint32_t ByteOffset(const std::string& text, uint32_t characterIndex)
{
    uint32_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others count. In "aéb" the
        // lead bytes stand at 0, 1 and 3, which makes character 2 start at byte 3.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
            if (characters == characterIndex)
                return static_cast<uint32_t>(i);
            ++characters;
        }
    }
    return static_cast<uint32_t>(text.size());
}

// A style without a case of its own is drawn as a butt cap.
cairo_line_cap_t CairoCap(CapStyle cap)
{
    switch (cap) {
    case CapStyle::Square:
        return CAIRO_LINE_CAP_SQUARE;
    case CapStyle::Round:
        return CAIRO_LINE_CAP_ROUND;
    default:
        return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t CairoJoin(LineJoin join)
{
    switch (join) {
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    default:
        return CAIRO_LINE_JOIN_MITER;
    }
}

PangoStyle ToPangoStyle(FontStyle style)
{
    switch (style) {
    case FontStyle::Oblique:
        return PANGO_STYLE_OBLIQUE;
    case FontStyle::Italic:
        return PANGO_STYLE_ITALIC;
    default:
        return PANGO_STYLE_NORMAL;
    }
}

void RoundedRectPath(cairo_t* cr, const RoundedRectF& r)
{
    const double w = r.rect.Width(), h = r.rect.Height();
    // The sign of a radius is ignored, and each radius is limited to half its side so that
    // opposite corners meet but never overlap. A 100 by 20 box with radii of 16 gets rx 16 and ry
    // 10.
    const double rx = std::min(std::fabs(static_cast<double>(r.radiusX)), w / 2);
    const double ry = std::min(std::fabs(static_cast<double>(r.radiusY)), h / 2);
    // This also takes in empty and inverted rectangles, whose half sides are zero or negative. A
    // scale by zero below would put the context into an error state.
    if (rx <= 0.0 || ry <= 0.0) {
        cairo_rectangle(cr, r.rect.left, r.rect.top, w, h);
        return;
    }
    // Each corner is a quarter of an ellipse: a unit arc in a scaled space.
    const auto corner = [&](double cx, double cy, double from, double to) {
        // Cairo transforms path points as they are added, so restoring the matrix leaves the arc
        // in place and a later stroke keeps an even width.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0.0, 0.0, 1.0, from, to);
        cairo_restore(cr);
    };
    const double l = r.rect.left, t = r.rect.top, rr = r.rect.right, b = r.rect.bottom;
    // Without a new sub-path the first arc would be joined by a line to whatever current point was
    // left.
    cairo_new_sub_path(cr);
    // The corners run clockwise from the top right. cairo_arc draws a straight line from the
    // current point to the start of its arc, and that makes the sides; closing the path adds the
    // last one.
    corner(rr - rx, t + ry, -M_PI / 2, 0.0);
    corner(rr - rx, b - ry, 0.0, M_PI / 2);
    corner(l + rx, b - ry, M_PI / 2, M_PI);
    corner(l + rx, t + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A read cursor over bytes it does not own; they must live until decoding ends. The position never
// exceeds the size.
struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length)
{
    auto* source = static_cast<PngSource*>(closure);
    // Compared by subtraction, which cannot wrap because position stays within size. A request is
    // served whole or refused, so a truncated file ends in a read error and not in a partial copy.
    if (source->size - source->position < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
    return CAIRO_STATUS_SUCCESS;
}

// PNG stores its numbers with the highest byte first: 00 00 01 02 is 258. Each byte is widened
// before the shift so that a high first byte does not shift into the sign bit of an int.
uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Counts by the same rule as ByteOffset, so the result is in the units of the layout's text
// ranges: "é" is two bytes but one character. It is a count of code points, so a combining mark
// counts separately.
uint32_t CharacterCount(std::string_view text)
{
    return static_cast<uint32_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// ---------------------------------------------------------------- Brush

std::unique_ptr<Brush> Brush::Solid(const Color& color)
{
    std::unique_ptr<Brush> brush(new Brush());
    brush->color_ = color;
    return brush;
}

std::unique_ptr<Brush> Brush::LinearGradient(PointF start, PointF end, const GradientStops& stops)
{
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    // Cairo reports a failure through the status of the object and not through a null pointer, and
    // the failed pattern still has to be released.
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    for (const GradientStop& stop : stops)
        cairo_pattern_add_color_stop_rgba(pattern, stop.position, stop.color.r, stop.color.g, stop.color.b,
                                          stop.color.a);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);  // colours clamp beyond the ends
    std::unique_ptr<Brush> brush(new Brush());
    brush->solid_ = false;
    brush->pattern_ = pattern;
    return brush;
}

Brush::~Brush()
{
    if (pattern_)
        cairo_pattern_destroy(pattern_);
}

// The shift replaces the previous one and does not add to it. It moves only a gradient, as a solid
// colour looks the same everywhere.
void Brush::SetTranslation(float dx, float dy)
{
    translation_ = {dx, dy};
    if (pattern_) {
        // The pattern matrix maps user space onto the gradient's own space.
        cairo_matrix_t matrix;
        // Hence the negated shift: with dx 10, the user point x = 10 is looked up at 0 in the
        // gradient, so the gradient appears 10 units further right.
        cairo_matrix_init_translate(&matrix, -dx, -dy);
        cairo_pattern_set_matrix(pattern_, &matrix);
    }
}

// Cairo ties a pattern to the user space in force when the source is set. Callers must therefore
// apply the brush after undoing any transform used only to build the shape, or a gradient would be
// distorted with it.
void Brush::Apply(cairo_t* cr) const
{
    if (pattern_)
        cairo_set_source(cr, pattern_);
    else
        cairo_set_source_rgba(cr, color_.r, color_.g, color_.b, color_.a);
}

// ---------------------------------------------------------------- text

TextFactory::TextFactory()
{
    TextLock lock;
    if (!Pango())
        return;  // no context: layouts are not made
    fontMap_ = Pango()->pango_cairo_font_map_new();
    context_ = Pango()->pango_font_map_create_context(fontMap_);
    // Unhinted metrics: a layout measures the same whatever it is later drawn on.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Sub-pixel colour fringes would show on a picture composited under the text.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Pango keeps a copy of the options, so ours can be destroyed right after.
    Pango()->pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    // The resolution matters only for sizes in points, 12 points being 16 pixels at 96. The
    // formats and size attributes here use absolute sizes, which do not depend on it.
    Pango()->pango_cairo_context_set_resolution(context_, 96.0);
    // Glyphs may sit at fractions of a pixel, so advances are not rounded one by one and the text
    // width scales evenly with the font size.
    Pango()->pango_context_set_round_glyph_positions(context_, FALSE);
}

TextFactory::~TextFactory()
{
    TextLock lock;
    // The constructor makes neither object when Pango() is null, and these tests then keep the
    // destructor from calling through it.
    if (context_)
        Pango()->g_object_unref(context_);
    if (fontMap_)
        Pango()->g_object_unref(fontMap_);
}

TextFormat::TextFormat(const std::string& family, int32_t weight, FontStyle style, FontStretch stretch, float size,
                       std::string locale)
    : font_(Pango() ? Pango()->pango_font_description_new() : nullptr), weight_(weight), size_(size),
      locale_(std::move(locale))
{
    // Without Pango the format still holds its plain values but has no font description. No layout
    // is made from it then, because the factory has no context either.
    if (!font_)
        return;
    TextLock lock;
    Pango()->pango_font_description_set_family(font_, family.c_str());
    // Only the value given to Pango is limited; weight_ keeps what the caller passed.
    Pango()->pango_font_description_set_weight(font_, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    Pango()->pango_font_description_set_style(font_, ToPangoStyle(style));
    // The stretch counts from 1 to 9 and Pango's from 0 to 8, so 5 becomes 4, Pango's normal
    // width. Values outside are moved to the nearest end before the shift.
    Pango()->pango_font_description_set_stretch(font_,
                                       static_cast<PangoStretch>(std::clamp(static_cast<int32_t>(stretch), 1, 9) - 1));
    // An absolute size is in Pango units per pixel, so 16 pixels become 16384. Anything below one
    // pixel is raised to one.
    Pango()->pango_font_description_set_absolute_size(font_, std::max(size, 1.0f) * PANGO_SCALE);
}

TextFormat::~TextFormat()
{
    TextLock lock;
    if (font_)
        Pango()->pango_font_description_free(font_);
}

// Returns null when the factory has no Pango context. The layout keeps its own text and box size,
// and both can be drawn repeatedly without the caller's string.
std::unique_ptr<TextLayout> TextLayout::Create(const TextFactory& factory, std::string_view text,
                                               const TextFormat& format, float maxWidth, float maxHeight)
{
    if (!factory.GetContext())
        return nullptr;
    TextLock lock;
    std::unique_ptr<TextLayout> layout(new TextLayout());
    // Broken sequences are replaced before anything else uses the text. ByteOffset and Pango both
    // need valid UTF-8, and later ranges are resolved against this repaired copy, so their indexes
    // count its characters.
    gchar* valid = Pango()->g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    layout->text_ = valid;
    Pango()->g_free(valid);
    layout->layout_ = Pango()->pango_layout_new(factory.GetContext());
    layout->maxWidth_ = maxWidth;
    layout->maxHeight_ = maxHeight;
    Pango()->pango_layout_set_font_description(layout->layout_, format.GetFontDescription());
    Pango()->pango_layout_set_text(layout->layout_, layout->text_.data(), static_cast<int>(layout->text_.size()));
    layout->paragraphAlignment_ = format.GetParagraphAlignment();
    layout->ApplyWidth();
    layout->SetTextAlignment(format.GetTextAlignment());
    return layout;
}

TextLayout::~TextLayout()
{
    TextLock lock;
    if (layout_)
        Pango()->g_object_unref(layout_);
}

// Carries wrapping_ and maxWidth_ over to Pango. The caller holds the text lock. It has to run
// again whenever either changes, as Pango keeps its own copy of the setting.
void TextLayout::ApplyWidth()
{
    switch (wrapping_) {
    case TextWrapping::Wrap:
        Pango()->pango_layout_set_width(layout_, ToPango(maxWidth_));
        // Lines break between words, and inside a word only when the word alone is wider than the
        // box.
        Pango()->pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        Pango()->pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        break;
    case TextWrapping::NoWrap:
        // A width of -1 means no limit, so lines end only at paragraph breaks. Pango then knows
        // nothing of the box, and GetTextOffset has to place the text in it.
        Pango()->pango_layout_set_width(layout_, -1);
        Pango()->pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        break;
    case TextWrapping::Ellipsis:
        Pango()->pango_layout_set_width(layout_, ToPango(maxWidth_));
        Pango()->pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        Pango()->pango_layout_set_height(layout_, -1);  // one line per paragraph
        break;
    }
}

void TextLayout::SetTextAlignment(TextAlignment alignment)
{
    TextLock lock;
    // Remembered besides being given to Pango, because GetTextOffset needs it for unwrapped text.
    textAlignment_ = alignment;
    PangoAlignment pango = PANGO_ALIGN_LEFT;
    if (alignment == TextAlignment::Center)
        pango = PANGO_ALIGN_CENTER;
    else if (alignment == TextAlignment::Trailing)
        pango = PANGO_ALIGN_RIGHT;
    Pango()->pango_layout_set_alignment(layout_, pango);
}

void TextLayout::SetWrapping(TextWrapping wrapping)
{
    TextLock lock;
    wrapping_ = wrapping;
    ApplyWidth();
}

// Takes over the attribute: the list owns it once it is inserted, so the caller must not free it.
// The caller holds the text lock. The range counts characters, while Pango wants byte offsets.
void TextLayout::AddAttribute(PangoAttribute* attribute, TextRange range)
{
    attribute->start_index = ByteOffset(text_, range.start);
    // Added in 64 bits so that a length meaning "to the end" cannot wrap. Start 5 with length
    // 4294967295 passes the limit and becomes G_MAXUINT, which Pango reads as the end of the text.
    const uint64_t end = static_cast<uint64_t>(range.start) + range.length;
    attribute->end_index = end >= UINT32_MAX ? G_MAXUINT : ByteOffset(text_, static_cast<uint32_t>(end));
    PangoAttrList* current = Pango()->pango_layout_get_attributes(layout_);
    // The current list belongs to the layout, so a copy is changed and set again; setting it is
    // what makes Pango lay the text out anew. Earlier attributes are carried along in the copy.
    PangoAttrList* list = current ? Pango()->pango_attr_list_copy(current) : Pango()->pango_attr_list_new();
    // Changing, unlike inserting, replaces an attribute of the same type where the ranges overlap,
    // so the latest call wins.
    Pango()->pango_attr_list_change(list, attribute);
    Pango()->pango_layout_set_attributes(layout_, list);
    // The layout holds its own reference by now; this drops ours.
    Pango()->pango_attr_list_unref(list);
}

void TextLayout::SetFontWeight(int32_t weight, TextRange range)
{
    TextLock lock;
    AddAttribute(Pango()->pango_attr_weight_new(static_cast<PangoWeight>(std::clamp(weight, 100, 1000))), range);
}

void TextLayout::SetFontStyle(FontStyle style, TextRange range)
{
    TextLock lock;
    AddAttribute(Pango()->pango_attr_style_new(ToPangoStyle(style)), range);
}

void TextLayout::SetFontSize(float size, TextRange range)
{
    TextLock lock;
    AddAttribute(Pango()->pango_attr_size_new_absolute(static_cast<int>(std::max(size, 1.0f) * PANGO_SCALE)), range);
}

// The shift from the corner of the box to the corner of the Pango layout. Wrapped and ellipsized
// text gets no horizontal shift, since Pango already aligns it within the width it was given.
PointF TextLayout::GetTextOffset() const
{
    TextLock lock;
    PangoRectangle logical;
    Pango()->pango_layout_get_extents(layout_, nullptr, &logical);
    const float width = static_cast<float>(FromPango(logical.width));
    const float height = static_cast<float>(FromPango(logical.height));
    PointF offset;
    // Without a width Pango aligns lines to the longest one only; place that in the box.
    if (wrapping_ == TextWrapping::NoWrap) {
        // In a box 200 wide, text 50 wide starts at 75 when centred and at 150 when trailing. Text
        // wider than the box gives a negative offset and sticks out on both sides or on the left.
        if (textAlignment_ == TextAlignment::Center)
            offset.x = (maxWidth_ - width) / 2;
        else if (textAlignment_ == TextAlignment::Trailing)
            offset.x = maxWidth_ - width;
    }
    // Works for every wrapping mode, as Pango is given no box height: text 20 high in a box of 100
    // starts at 40 when centred and at 80 at the far edge.
    if (paragraphAlignment_ == ParagraphAlignment::Center)
        offset.y = (maxHeight_ - height) / 2;
    else if (paragraphAlignment_ == ParagraphAlignment::Far)
        offset.y = maxHeight_ - height;
    return offset;
}

// Positions are relative to the corner of the box, with the alignment offset included, so they
// match what DrawTextLayout draws from its origin.
TextMetrics TextLayout::GetMetrics() const
{
    TextLock lock;
    PangoRectangle logical;
    Pango()->pango_layout_get_extents(layout_, nullptr, &logical);
    const PointF offset = GetTextOffset();
    TextMetrics metrics;
    metrics.left = offset.x + static_cast<float>(FromPango(logical.x));
    metrics.top = offset.y + static_cast<float>(FromPango(logical.y));
    metrics.width = static_cast<float>(FromPango(logical.width));
    metrics.height = static_cast<float>(FromPango(logical.height));
    metrics.layoutWidth = maxWidth_;
    metrics.layoutHeight = maxHeight_;
    metrics.lineCount = Pango()->pango_layout_get_line_count(layout_);
    return metrics;
}

PointF TextLayout::HitTestTextPosition(uint32_t characterIndex, bool trailing, HitTestMetrics* metrics) const
{
    TextLock lock;
    // An index past the text becomes the end of the text, where Pango still reports a position, so
    // a caret can stand after the last character.
    const uint32_t index = ByteOffset(text_, characterIndex);
    PangoRectangle cell;
    Pango()->pango_layout_index_to_pos(layout_, static_cast<int>(index), &cell);
    const PointF offset = GetTextOffset();
    // A right-to-left run reports a negative width.
    const double left = FromPango(std::min(cell.x, cell.x + cell.width));
    // A cell at x 40 with width -8 covers 32 to 40, so it is reported as left 32 and width 8.
    const double width = FromPango(std::abs(cell.width));
    const double top = FromPango(cell.y);
    // At the end of the text there is no character to step over, so `trailing` is ignored there.
    // With an offset of 75 and a cell at 30 that is 8 wide, the point is at 105, or at 113 when
    // trailing.
    PointF point{offset.x + static_cast<float>(trailing && index < text_.size() ? left + width : left),
                 offset.y + static_cast<float>(top)};
    // The metrics describe the whole cell, so their left edge does not move with `trailing`.
    if (metrics)
        *metrics = {offset.x + static_cast<float>(left), point.y, static_cast<float>(width),
                    static_cast<float>(FromPango(cell.height))};
    return point;
}

// ---------------------------------------------------------------- Image

std::unique_ptr<Image> Image::LoadPng(const std::filesystem::path& path, std::string* error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, 64u << 20, bytes, error))
        return nullptr;
    static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The header chunk comes first: its size is checked before anything is decoded.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), Signature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        if (error)
            *error = "not a PNG picture";
        return nullptr;
    }
    // The test for 33 bytes covers the signature (8), chunk length (4), chunk type (4), header
    // data (13) and checksum (4), so the reads at 16 and 20 stay inside the buffer.
    const uint32_t width = BigEndian32(bytes.data() + 16);
    const uint32_t height = BigEndian32(bytes.data() + 20);
    if (width == 0 || height == 0 || width > MaxEdge || height > MaxEdge) {
        if (error)
            *error = "picture size out of range";
        return nullptr;
    }
    // The source can live on the stack because cairo reads the whole stream before the call
    // returns.
    PngSource source{bytes.data(), bytes.size(), 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&ReadPng, &source);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // The status is turned into text before the surface is destroyed. Cairo returns a surface
        // object even on failure, and it is released like any other.
        if (error)
            *error = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    std::unique_ptr<Image> image(new Image());
    image->surface_ = surface;
    // The size is taken from the decoded surface, which is what DrawBitmap scales by.
    image->width_ = cairo_image_surface_get_width(surface);
    image->height_ = cairo_image_surface_get_height(surface);
    return image;
}

// Expects width * height pixels without gaps between rows, in cairo's ARGB32 form: alpha in the
// top byte and colours already multiplied by it. The pixels are copied, so the caller may free
// them afterwards. Returns null for bad sizes or when the surface cannot be made.
std::unique_ptr<Image> Image::FromPixels(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0 || width > MaxEdge || height > MaxEdge)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixel memory is touched directly and a dirty mark after,
    // or it may go on using stale content.
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int32_t stride = cairo_image_surface_get_stride(surface);
    // Rows are copied one by one because cairo may pad them: the stride is in bytes and can be
    // larger than width * 4.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    pixels + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width) * 4);
    cairo_surface_mark_dirty(surface);
    std::unique_ptr<Image> image(new Image());
    image->surface_ = surface;
    image->width_ = width;
    image->height_ = height;
    return image;
}

Image::~Image()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

// ---------------------------------------------------------------- Canvas2D

void Canvas2D::Bind(cairo_t* target, float pixelWidth, float pixelHeight)
{
    // Clips still open belong to the old context and are undone there, so that context must still
    // be alive at this call. The loop ends because a clip is only counted while a context is
    // bound, and PopClip lowers the count each time.
    while (clipDepth_ > 0)
        PopClip();
    cr_ = target;
    pixelSize_ = {std::max(pixelWidth, 0.0f), std::max(pixelHeight, 0.0f)};
}

// Gives an empty size for no target or for a surface that is not an image, since only image
// surfaces can be asked for their pixel size.
SizeF Canvas2D::TargetSize(cairo_t* target)
{
    if (!target)
        return {};
    cairo_surface_t* surface = cairo_get_target(target);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return {};
    return {static_cast<float>(cairo_image_surface_get_width(surface)),
            static_cast<float>(cairo_image_surface_get_height(surface))};
}

// An error on a cairo context is permanent and silently disables its later drawing, so the work is
// skipped until another context is bound.
bool Canvas2D::Usable() const
{
    return cr_ && cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

void Canvas2D::Clear(const Color& color)
{
    if (!Usable())
        return;
    cairo_save(cr_);
    // The source operator replaces the pixels, alpha included. With normal blending a transparent
    // colour would leave the old picture standing. The current clip still limits the area.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, color.r, color.g, color.b, color.a);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas2D::FillRectangle(const RectF& rect, const Brush* brush)
{
    if (!Usable() || !brush || !Finite(rect))
        return;
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    brush->Apply(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Strokes and uses up the current path. Callers have already checked the context and brush and
// made sure the width is above zero. The save and restore keep width, caps and dashes from leaking
// into later drawing.
void Canvas2D::Stroke(const Brush* brush, float strokeWidth, const StrokeStyle* style)
{
    cairo_save(cr_);
    cairo_set_line_width(cr_, strokeWidth);
    if (style) {
        // Cairo has one cap for both ends and for every dash, so startCap decides them all.
        cairo_set_line_cap(cr_, CairoCap(style->startCap));
        cairo_set_line_join(cr_, CairoJoin(style->lineJoin));
        cairo_set_miter_limit(cr_, style->miterLimit);
        // Dash lengths are first given in multiples of the stroke width. A dot is a dash of length
        // zero, whose visible shape comes from the cap alone.
        double dashes[4] = {};
        int count = 0;
        switch (style->dashStyle) {
        case DashStyle::Dash:
            dashes[0] = 2.0, dashes[1] = 2.0, count = 2;
            break;
        case DashStyle::Dot:
            dashes[0] = 0.0, dashes[1] = 2.0, count = 2;
            break;
        case DashStyle::DashDot:
            dashes[0] = 2.0, dashes[1] = 2.0, dashes[2] = 0.0, dashes[3] = 2.0, count = 4;
            break;
        case DashStyle::Solid:
            break;
        }
        // A Dash pattern at width 3 becomes 6 on and 6 off. As the width is above zero, the
        // pattern never ends up all zeros, which cairo treats as an error.
        for (int i = 0; i < count; ++i)
            dashes[i] *= strokeWidth;
        if (count)
            cairo_set_dash(cr_, dashes, count, style->dashOffset * strokeWidth);
    } else {
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr_, 10.0);
    }
    brush->Apply(cr_);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas2D::DrawRectangle(const RectF& rect, const Brush* brush, float strokeWidth, const StrokeStyle* style)
{
    // Written as !(width > 0) so that a NaN width is turned away too.
    if (!Usable() || !brush || !Finite(rect) || !(strokeWidth > 0.0f))
        return;
    // Drops any path left on the context, which would otherwise be stroked as well.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    Stroke(brush, strokeWidth, style);
}

void Canvas2D::FillRoundedRectangle(const RoundedRectF& rect, const Brush* brush)
{
    if (!Usable() || !brush || !Finite(rect.rect))
        return;
    cairo_new_path(cr_);
    RoundedRectPath(cr_, rect);
    cairo_save(cr_);
    brush->Apply(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas2D::DrawRoundedRectangle(const RoundedRectF& rect, const Brush* brush, float strokeWidth,
                                    const StrokeStyle* style)
{
    if (!Usable() || !brush || !Finite(rect.rect) || !(strokeWidth > 0.0f))
        return;
    cairo_new_path(cr_);
    RoundedRectPath(cr_, rect);
    Stroke(brush, strokeWidth, style);
}

void Canvas2D::DrawLine(PointF from, PointF to, const Brush* brush, float strokeWidth, const StrokeStyle* style)
{
    if (!Usable() || !brush || !Finite(from.x) || !Finite(from.y) || !Finite(to.x) || !Finite(to.y) ||
        !(strokeWidth > 0.0f))
        return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, from.x, from.y);
    cairo_line_to(cr_, to.x, to.y);
    Stroke(brush, strokeWidth, style);
}

void Canvas2D::DrawBitmap(const Image* image, const RectF& destination, float opacity)
{
    // A degenerate rectangle would make a singular matrix, which breaks the context.
    if (!Usable() || !image || !Finite(destination) || !(destination.Width() > 0.0f) ||
        !(destination.Height() > 0.0f))
        return;
    cairo_save(cr_);
    cairo_rectangle(cr_, destination.left, destination.top, destination.Width(), destination.Height());
    // Painting covers everything inside the clip, so this keeps the picture within its rectangle,
    // smoothed edges included.
    cairo_clip(cr_);
    cairo_translate(cr_, destination.left, destination.top);
    // From here one unit is one picture pixel: a picture 64 wide in a rectangle of 32 is scaled by
    // 0.5, and the source can then be set at 0, 0.
    cairo_scale(cr_, destination.Width() / image->GetWidth(), destination.Height() / image->GetHeight());
    cairo_set_source_surface(cr_, image->GetSurface(), 0.0, 0.0);
    // The filter belongs to the pattern that setting the source has just made, so it must come
    // after that call.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr_, std::clamp(opacity, 0.0f, 1.0f));
    cairo_restore(cr_);
}

void Canvas2D::DrawBitmapRotated(const Image* image, const RectF& destination, float opacity, float degrees,
                                 PointF pivot)
{
    if (!Usable() || !Finite(degrees) || !Finite(pivot.x) || !Finite(pivot.y))
        return;
    cairo_save(cr_);
    // Cairo applies the last transform first: the pivot moves to the origin, the turn happens, and
    // the pivot moves back. Positive angles turn clockwise on a canvas with y pointing down: at 90
    // degrees around (10, 10), the point (20, 10) lands on (10, 20).
    cairo_translate(cr_, pivot.x, pivot.y);
    cairo_rotate(cr_, degrees * M_PI / 180.0);
    cairo_translate(cr_, -pivot.x, -pivot.y);
    DrawBitmap(image, destination, opacity);
    cairo_restore(cr_);
}

void Canvas2D::FillEllipse(PointF center, float radiusX, float radiusY, const Brush* brush)
{
    // An infinite radius passes the test above zero, so finiteness is checked as well.
    if (!Usable() || !brush || !Finite(center.x) || !Finite(center.y) || !(radiusX > 0.0f) || !(radiusY > 0.0f) ||
        !Finite(radiusX) || !Finite(radiusY))
        return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_translate(cr_, center.x, center.y);
    cairo_scale(cr_, radiusX, radiusY);
    cairo_arc(cr_, 0.0, 0.0, 1.0, 0.0, 2.0 * M_PI);
    // The path survives the restore, already in place as an ellipse. The brush is applied only
    // after it, so a gradient is not stretched by the radii.
    cairo_restore(cr_);
    cairo_save(cr_);
    brush->Apply(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas2D::DrawTextLayout(PointF origin, const TextLayout* layout, const Brush* brush, bool clip)
{
    if (!Usable() || !layout || !brush || !Finite(origin.x) || !Finite(origin.y))
        return;
    TextLock lock;
    cairo_save(cr_);
    if (clip) {
        // The clip is the layout's full box and not the extent of the text, so aligned text is cut
        // at the box edges. Without clipping, text that is too large runs over them.
        cairo_rectangle(cr_, origin.x, origin.y, std::clamp(layout->GetMaxWidth(), 0.0f, 1.0e6f),
                        std::clamp(layout->GetMaxHeight(), 0.0f, 1.0e6f));
        cairo_clip(cr_);
    }
    brush->Apply(cr_);
    const PointF offset = layout->GetTextOffset();
    // Pango draws with the layout's top left corner at the current point, not with the baseline
    // there.
    cairo_move_to(cr_, origin.x + offset.x, origin.y + offset.y);
    Pango()->pango_cairo_show_layout(cr_, layout->GetPangoLayout());
    cairo_restore(cr_);
}

void Canvas2D::DrawText(const TextFactory& factory, std::string_view text, const TextFormat* format, const RectF& box,
                        const Brush* brush, bool clip)
{
    if (!Usable() || !format || !brush || !Finite(box))
        return;
    TextLock lock;  // the layout made, drawn and freed in one go
    std::unique_ptr<TextLayout> layout = TextLayout::Create(factory, text, *format, box.Width(), box.Height());
    if (!layout)
        return;
    // Keeps each paragraph on one line however narrow the box is; the box then serves for
    // alignment and, if asked for, clipping.
    layout->SetWrapping(TextWrapping::NoWrap);
    DrawTextLayout({box.left, box.top}, layout.get(), brush, clip);
}

// Needs one PopClip for each call. Clips nest, so a new one can only narrow the area in force.
void Canvas2D::PushClip(const RectF& rect)
{
    // Tests only for a context and not for its state, as PopClip does, so that pairs stay balanced
    // even if the context fails in between.
    if (!cr_)
        return;
    cairo_save(cr_);
    ++clipDepth_;
    // A rectangle that is not finite adds no clip, but the save above is still counted, so the
    // matching PopClip undoes the right level.
    if (Finite(rect)) {
        cairo_new_path(cr_);
        // Negative sizes become zero, which gives an empty clip that hides everything until it is
        // popped.
        cairo_rectangle(cr_, rect.left, rect.top, std::max(rect.Width(), 0.0f), std::max(rect.Height(), 0.0f));
        cairo_clip(cr_);
    }
}

void Canvas2D::PopClip()
{
    // A call without an open clip is ignored; an unmatched restore would put the cairo context
    // into its permanent error state.
    if (!cr_ || clipDepth_ == 0)
        return;
    cairo_restore(cr_);
    --clipDepth_;
}

}  // namespace zarn::platform

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration for the life of the process and never frees it;
// the leak checker of sanitizer builds is told so, for every program that draws text.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
