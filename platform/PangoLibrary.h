// Pango opened on first use: a run that never draws text (no window, no menu) does not
// load it and the font stack under it at start, nor GLib, whose helpers come with it.
#pragma once

#include <pango/pangocairo.h>

#define ZARN_PANGO_ENTRIES(X)                                                                                        \
    X(pango_attr_list_change) X(pango_attr_list_copy) X(pango_attr_list_new) X(pango_attr_list_unref)                \
    X(pango_attr_size_new_absolute) X(pango_attr_style_new) X(pango_attr_weight_new)                                \
    X(pango_cairo_context_set_font_options) X(pango_cairo_context_set_resolution) X(pango_cairo_font_map_new)        \
    X(pango_cairo_show_layout) X(pango_context_set_round_glyph_positions) X(pango_font_description_free)             \
    X(pango_font_description_new) X(pango_font_description_set_absolute_size) X(pango_font_description_set_family)   \
    X(pango_font_description_set_stretch) X(pango_font_description_set_style) X(pango_font_description_set_weight)   \
    X(pango_font_map_create_context) X(pango_layout_get_attributes) X(pango_layout_get_extents)                      \
    X(pango_layout_get_line_count) X(pango_layout_index_to_pos) X(pango_layout_new) X(pango_layout_set_alignment)    \
    X(pango_layout_set_attributes) X(pango_layout_set_ellipsize) X(pango_layout_set_font_description)                \
    X(pango_layout_set_height) X(pango_layout_set_text) X(pango_layout_set_width) X(pango_layout_set_wrap)          \
    X(g_free) X(g_object_unref) X(g_utf8_make_valid)

namespace zarn::platform {

// The entry points under their own names.
struct PangoLibrary {
#define ZARN_PANGO_FIELD(name) decltype(&::name) name;
    ZARN_PANGO_ENTRIES(ZARN_PANGO_FIELD)
#undef ZARN_PANGO_FIELD
};

// Opens the library on the first call (thread-safe); nullptr when it cannot be opened
// or lacks an entry point (said once on the standard error): text then draws nothing.
const PangoLibrary* Pango();

}  // namespace zarn::platform
