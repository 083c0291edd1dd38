// The drawing library is loaded on the first captcha, not with the process: it brings X11,
// xcb, pixman, fontconfig, freetype and PNG with it, while only the captcha route draws.
// Each entry point the captcha calls is defined here under its own name and forwards to
// the library's, looked up once; nothing links the library itself.
#include <cairo.h>

#include "lib/lazy_library/lazy_library.h"

namespace login::captcha {
namespace {

const lazy::Library& Drawing() {
  static const lazy::Library library("libcairo.so.2", "验证码绘图库加载失败,");
  return library;
}

}  // namespace
}  // namespace login::captcha

#define CAIRO_ENTRY(ret, name, params, args) LAZY_ENTRY(login::captcha::Drawing, ret, name, params, args)

CAIRO_ENTRY(void, cairo_arc, (cairo_t* cr, double xc, double yc, double radius, double angle1, double angle2), (cr, xc, yc, radius, angle1, angle2))
CAIRO_ENTRY(cairo_t*, cairo_create, (cairo_surface_t* target), (target))
CAIRO_ENTRY(void, cairo_curve_to, (cairo_t* cr, double x1, double y1, double x2, double y2, double x3, double y3), (cr, x1, y1, x2, y2, x3, y3))
CAIRO_ENTRY(void, cairo_destroy, (cairo_t* cr), (cr))
CAIRO_ENTRY(void, cairo_fill, (cairo_t* cr), (cr))
CAIRO_ENTRY(cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height), (format, width, height))
CAIRO_ENTRY(void, cairo_matrix_init, (cairo_matrix_t* matrix, double xx, double yx, double xy, double yy, double x0, double y0), (matrix, xx, yx, xy, yy, x0, y0))
CAIRO_ENTRY(void, cairo_move_to, (cairo_t* cr, double x, double y), (cr, x, y))
CAIRO_ENTRY(void, cairo_paint, (cairo_t* cr), (cr))
CAIRO_ENTRY(void, cairo_restore, (cairo_t* cr), (cr))
CAIRO_ENTRY(void, cairo_save, (cairo_t* cr), (cr))
CAIRO_ENTRY(void, cairo_select_font_face, (cairo_t* cr, const char* family, cairo_font_slant_t slant, cairo_font_weight_t weight), (cr, family, slant, weight))
CAIRO_ENTRY(void, cairo_set_font_size, (cairo_t* cr, double size), (cr, size))
CAIRO_ENTRY(void, cairo_set_line_width, (cairo_t* cr, double width), (cr, width))
CAIRO_ENTRY(void, cairo_set_source_rgb, (cairo_t* cr, double red, double green, double blue), (cr, red, green, blue))
CAIRO_ENTRY(void, cairo_show_text, (cairo_t* cr, const char* utf8), (cr, utf8))
CAIRO_ENTRY(void, cairo_stroke, (cairo_t* cr), (cr))
CAIRO_ENTRY(void, cairo_surface_destroy, (cairo_surface_t* surface), (surface))
CAIRO_ENTRY(void, cairo_surface_flush, (cairo_surface_t* surface), (surface))
CAIRO_ENTRY(cairo_status_t, cairo_surface_write_to_png_stream, (cairo_surface_t* surface, cairo_write_func_t write_func, void* closure), (surface, write_func, closure))
CAIRO_ENTRY(void, cairo_transform, (cairo_t* cr, const cairo_matrix_t* matrix), (cr, matrix))
