// cairo, loaded when a picture is first drawn: linked in, it and the twenty libraries it
// pulls in were mapped at every start of the launcher and copied at every fork, the sweep's
// included, for commands that draw nothing. Include this in place of <cairo.h>: the calls
// keep their names and go through the loaded library.
#pragma once
#include <cairo-svg.h>
#include <cairo.h>

namespace korvu::inline KORVU_NS::cli {

#define KORVU_CAIRO_CALLS(X)                                                                      \
    X(cairo_arc) X(cairo_clip) X(cairo_create) X(cairo_destroy) X(cairo_fill)                     \
    X(cairo_fill_preserve) X(cairo_image_surface_create) X(cairo_line_to) X(cairo_move_to)        \
    X(cairo_new_sub_path) X(cairo_paint) X(cairo_rectangle) X(cairo_rel_line_to)                  \
    X(cairo_restore) X(cairo_rotate) X(cairo_save) X(cairo_scale) X(cairo_select_font_face)       \
    X(cairo_set_font_size) X(cairo_set_line_join) X(cairo_set_line_width)                         \
    X(cairo_set_source_rgb) X(cairo_set_source_rgba) X(cairo_show_text)                           \
    X(cairo_status_to_string) X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_finish)    \
    X(cairo_surface_status) X(cairo_surface_write_to_png) X(cairo_svg_surface_create)             \
    X(cairo_text_extents) X(cairo_translate)

struct CairoCalls {
#define KORVU_CAIRO_POINTER(name) decltype(&::name) name;
    KORVU_CAIRO_CALLS(KORVU_CAIRO_POINTER)
#undef KORVU_CAIRO_POINTER
};

// The loaded library's entry points; throws UsageError, naming what is missing, where
// cairo cannot be loaded.
const CairoCalls& cairo_calls();

}  // namespace korvu::cli

#ifndef KORVU_CAIRO_LIB_IMPL
#define KORVU_CAIRO_REDIRECT(name) (::korvu::cli::cairo_calls().name)
#define cairo_arc KORVU_CAIRO_REDIRECT(cairo_arc)
#define cairo_clip KORVU_CAIRO_REDIRECT(cairo_clip)
#define cairo_create KORVU_CAIRO_REDIRECT(cairo_create)
#define cairo_destroy KORVU_CAIRO_REDIRECT(cairo_destroy)
#define cairo_fill KORVU_CAIRO_REDIRECT(cairo_fill)
#define cairo_fill_preserve KORVU_CAIRO_REDIRECT(cairo_fill_preserve)
#define cairo_image_surface_create KORVU_CAIRO_REDIRECT(cairo_image_surface_create)
#define cairo_line_to KORVU_CAIRO_REDIRECT(cairo_line_to)
#define cairo_move_to KORVU_CAIRO_REDIRECT(cairo_move_to)
#define cairo_new_sub_path KORVU_CAIRO_REDIRECT(cairo_new_sub_path)
#define cairo_paint KORVU_CAIRO_REDIRECT(cairo_paint)
#define cairo_rectangle KORVU_CAIRO_REDIRECT(cairo_rectangle)
#define cairo_rel_line_to KORVU_CAIRO_REDIRECT(cairo_rel_line_to)
#define cairo_restore KORVU_CAIRO_REDIRECT(cairo_restore)
#define cairo_rotate KORVU_CAIRO_REDIRECT(cairo_rotate)
#define cairo_save KORVU_CAIRO_REDIRECT(cairo_save)
#define cairo_scale KORVU_CAIRO_REDIRECT(cairo_scale)
#define cairo_select_font_face KORVU_CAIRO_REDIRECT(cairo_select_font_face)
#define cairo_set_font_size KORVU_CAIRO_REDIRECT(cairo_set_font_size)
#define cairo_set_line_join KORVU_CAIRO_REDIRECT(cairo_set_line_join)
#define cairo_set_line_width KORVU_CAIRO_REDIRECT(cairo_set_line_width)
#define cairo_set_source_rgb KORVU_CAIRO_REDIRECT(cairo_set_source_rgb)
#define cairo_set_source_rgba KORVU_CAIRO_REDIRECT(cairo_set_source_rgba)
#define cairo_show_text KORVU_CAIRO_REDIRECT(cairo_show_text)
#define cairo_status_to_string KORVU_CAIRO_REDIRECT(cairo_status_to_string)
#define cairo_stroke KORVU_CAIRO_REDIRECT(cairo_stroke)
#define cairo_surface_destroy KORVU_CAIRO_REDIRECT(cairo_surface_destroy)
#define cairo_surface_finish KORVU_CAIRO_REDIRECT(cairo_surface_finish)
#define cairo_surface_status KORVU_CAIRO_REDIRECT(cairo_surface_status)
#define cairo_surface_write_to_png KORVU_CAIRO_REDIRECT(cairo_surface_write_to_png)
#define cairo_svg_surface_create KORVU_CAIRO_REDIRECT(cairo_svg_surface_create)
#define cairo_text_extents KORVU_CAIRO_REDIRECT(cairo_text_extents)
#define cairo_translate KORVU_CAIRO_REDIRECT(cairo_translate)
#endif
