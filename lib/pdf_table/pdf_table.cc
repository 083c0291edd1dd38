/*
 * Lays out text with Pango and draws it with Cairo onto the pages of a PDF, calling both through
 * function pointers that are looked up at run time. The TableWriter constructor prepares the font
 * and the surface; AddRow then wraps the cells, draws them line by line and moves a shared
 * vertical position down, changing pages as it runs out of room. Close ends the last page and
 * reports write errors. It has to be called once, after the last AddRow, because it gives up the
 * drawing context. All handles belong to State, which releases them even when the constructor
 * fails halfway.
 */
#include "lib/pdf_table/pdf_table.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <stdexcept>

#include "lib/lazy_library/lazy_library.h"

namespace pdf {

// Named, not anonymous: TableWriter::State holds the Api.
namespace table_detail {

// One name yields both the symbol looked up and the type it is cast to, so the two cannot drift
// apart.
#define PDF_ENTRY(library, name) reinterpret_cast<decltype(&name)>(library.Entry(#name))

// The entry points of the drawing, layout and font libraries, looked up on the first PDF.
struct Api {
  // decltype uses the header's declaration without calling the function, so these fields create no
  // link-time need for the libraries.
  decltype(&cairo_pdf_surface_create) pdf_surface_create;
  decltype(&cairo_create) create;
  decltype(&cairo_destroy) destroy;
  decltype(&cairo_surface_destroy) surface_destroy;
  decltype(&cairo_surface_finish) surface_finish;
  decltype(&cairo_surface_status) surface_status;
  decltype(&cairo_status_to_string) status_to_string;
  decltype(&cairo_show_page) show_page;
  decltype(&cairo_move_to) move_to;
  decltype(&cairo_rectangle) rectangle;
  decltype(&cairo_stroke) stroke;
  decltype(&cairo_set_line_width) set_line_width;
  decltype(&cairo_set_source_rgb) set_source_rgb;
  decltype(&FcConfigCreate) fc_create;
  decltype(&FcConfigAppFontAddFile) fc_add_file;
  decltype(&FcConfigDestroy) fc_destroy;
  decltype(&pango_fc_font_map_set_config) font_map_set_config;
  decltype(&pango_cairo_font_map_new_for_font_type) font_map_new;
  decltype(&pango_cairo_context_set_resolution) set_resolution;
  decltype(&pango_cairo_update_context) update_context;
  decltype(&pango_cairo_show_layout_line) show_layout_line;
  decltype(&pango_font_map_create_context) create_context;
  decltype(&pango_layout_new) layout_new;
  decltype(&pango_layout_set_text) set_text;
  decltype(&pango_layout_set_width) set_width;
  decltype(&pango_layout_set_wrap) set_wrap;
  decltype(&pango_layout_set_font_description) set_font;
  decltype(&pango_font_description_from_string) font_from_string;
  decltype(&pango_font_description_free) font_free;
  decltype(&pango_layout_get_line_count) line_count;
  decltype(&pango_layout_get_line_readonly) line_at;
  decltype(&pango_layout_line_get_pixel_extents) line_extents;
  // Releases layouts, the context and the font map, which are GObjects; font descriptions have a
  // free function of their own.
  decltype(&g_object_unref) unref;
};

// The statics are set up once, even with several threads calling. If setting one up throws, the
// next call tries again.
const Api& Calls() {
  static const lazy::Library cairo("libcairo.so.2", "PDF绘图库加载失败,");
  static const lazy::Library fontconfig("libfontconfig.so.1", "字体配置库加载失败,");
  static const lazy::Library pango("libpango-1.0.so.0", "文字排版库加载失败,");
  static const lazy::Library pangocairo("libpangocairo-1.0.so.0", "文字排版库加载失败,");
  static const lazy::Library pangoft2("libpangoft2-1.0.so.0", "文字排版库加载失败,");
  static const lazy::Library gobject("libgobject-2.0.so.0", "文字排版库加载失败,");
  // Filled by position, so the order must be that of the fields in Api. The compiler catches a
  // swap of different types, but destroy, show_page and stroke share one signature and could be
  // swapped unnoticed.
  static const Api api{
      PDF_ENTRY(cairo, cairo_pdf_surface_create),
      PDF_ENTRY(cairo, cairo_create),
      PDF_ENTRY(cairo, cairo_destroy),
      PDF_ENTRY(cairo, cairo_surface_destroy),
      PDF_ENTRY(cairo, cairo_surface_finish),
      PDF_ENTRY(cairo, cairo_surface_status),
      PDF_ENTRY(cairo, cairo_status_to_string),
      PDF_ENTRY(cairo, cairo_show_page),
      PDF_ENTRY(cairo, cairo_move_to),
      PDF_ENTRY(cairo, cairo_rectangle),
      PDF_ENTRY(cairo, cairo_stroke),
      PDF_ENTRY(cairo, cairo_set_line_width),
      PDF_ENTRY(cairo, cairo_set_source_rgb),
      PDF_ENTRY(fontconfig, FcConfigCreate),
      PDF_ENTRY(fontconfig, FcConfigAppFontAddFile),
      PDF_ENTRY(fontconfig, FcConfigDestroy),
      PDF_ENTRY(pangoft2, pango_fc_font_map_set_config),
      PDF_ENTRY(pangocairo, pango_cairo_font_map_new_for_font_type),
      PDF_ENTRY(pangocairo, pango_cairo_context_set_resolution),
      PDF_ENTRY(pangocairo, pango_cairo_update_context),
      PDF_ENTRY(pangocairo, pango_cairo_show_layout_line),
      PDF_ENTRY(pango, pango_font_map_create_context),
      PDF_ENTRY(pango, pango_layout_new),
      PDF_ENTRY(pango, pango_layout_set_text),
      PDF_ENTRY(pango, pango_layout_set_width),
      PDF_ENTRY(pango, pango_layout_set_wrap),
      PDF_ENTRY(pango, pango_layout_set_font_description),
      PDF_ENTRY(pango, pango_font_description_from_string),
      PDF_ENTRY(pango, pango_font_description_free),
      PDF_ENTRY(pango, pango_layout_get_line_count),
      PDF_ENTRY(pango, pango_layout_get_line_readonly),
      PDF_ENTRY(pango, pango_layout_line_get_pixel_extents),
      PDF_ENTRY(gobject, g_object_unref),
  };
  return api;
}

#undef PDF_ENTRY

constexpr double kPageWidth = 595.28;   // A4 portrait, points
constexpr double kPageHeight = 841.89;
// Kept at the top and bottom, which leaves 841.89 - 72 = 769.89 points for rows; sideways the
// table is centred instead.
constexpr double kMargin = 36;

}  // namespace table_detail

using namespace table_detail;

struct TableWriter::State {
  // Declared first, so the libraries are loaded before any handle exists.
  const Api& api = Calls();
  TableShape shape;
  std::string family;
  double left = 0;
  // Where the next row starts, growing downwards; AddRow leaves it at the lower edge of the row
  // just drawn.
  double y = kMargin;
  FcConfig* fonts = nullptr;
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

  // Also runs when the TableWriter constructor throws, as state_ is complete by then; handles not
  // yet made are null and skipped. The drawing context goes before its surface, and the Pango
  // context before its font map.
  ~State() {
    if (cr) api.destroy(cr);
    if (surface) api.surface_destroy(surface);
    if (context) api.unref(context);
    if (font_map) api.unref(font_map);
    if (fonts) api.fc_destroy(fonts);
  }

  // Frames the cells from `top` down to the current y, so y must already stand at the lower edge
  // of the row or of its part on this page.
  void Borders(double top) {
    double x = left;
    for (double w : shape.widths) {
      api.rectangle(cr, x, top, w, y - top);
      x += w;
    }
    api.stroke(cr);
  }

  // Does not draw borders: a row that is being split has to call Borders first, while y still
  // belongs to the old page.
  void NewPage() {
    api.show_page(cr);
    y = kMargin;
  }
};

TableWriter::TableWriter(const std::string& path, const std::string& font_file, const std::string& family,
                         TableShape shape)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  const Api& api = s.api;
  s.shape = std::move(shape);
  s.family = family;
  double width = 0;
  for (double w : s.shape.widths) width += w;
  // Widths adding up to 415 give (595.28 - 415) / 2 = 90.14. A table wider than the page gets a
  // negative left edge and runs off both sides.
  s.left = (kPageWidth - width) / 2;

  s.fonts = api.fc_create();
  // Checked before the PDF surface is created, so an unusable font throws before `path` is
  // touched.
  if (!s.fonts || !api.fc_add_file(s.fonts, reinterpret_cast<const FcChar8*>(font_file.c_str()))) {
    throw std::runtime_error("字体文件不可用:" + font_file);
  }
  // The FreeType kind is asked for because the cast to PangoFcFontMap below holds for such a map;
  // null means that Cairo was built without it.
  s.font_map = api.font_map_new(CAIRO_FONT_TYPE_FT);
  if (!s.font_map) throw std::runtime_error("字体映射创建失败");
  api.font_map_set_config(reinterpret_cast<PangoFcFontMap*>(s.font_map), s.fonts);
  s.context = api.create_context(s.font_map);
  api.set_resolution(s.context, 72);  // one point of text is one unit of the page

  s.surface = api.pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  // Cairo reports a failed creation through the status, not through a null pointer. The surface is
  // already stored in State, so it is released when this throws.
  if (api.surface_status(s.surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("PDF文件创建失败:") + api.status_to_string(api.surface_status(s.surface)));
  }
  s.cr = api.create(s.surface);
  api.update_context(s.cr, s.context);
  // Colour and line width belong to the drawing context and outlast page changes, so setting them
  // once is enough.
  api.set_source_rgb(s.cr, 0, 0, 0);
  api.set_line_width(s.cr, 0.5);
}

// Defined here because unique_ptr needs the complete State to delete it.
TableWriter::~TableWriter() = default;

// Works in two passes: the first wraps every cell to find the tallest, the second draws one text
// line across all cells at a time, so that the row can break between any two lines. Missing cells
// are drawn empty and surplus ones ignored.
void TableWriter::AddRow(const std::vector<std::string>& cells, const RowStyle& style) {
  State& s = *state_;
  const Api& api = s.api;
  const double line = s.shape.line_height;
  const Padding& pad = style.padding;
  PangoFontDescription* font = api.font_from_string((s.family + " " + std::to_string(style.font_size)).c_str());
  std::vector<PangoLayout*> layouts;
  int rows = 1;
  for (size_t i = 0; i < s.shape.widths.size(); ++i) {
    PangoLayout* l = api.layout_new(s.context);
    api.set_font(l, font);
    // Pango counts in 1/1024 of a point: a 41.5 wide cell with 4 on each side gives 33.5 * 1024 =
    // 34304. A cell must be wider than its padding, since a negative width does not describe a
    // wrapping limit.
    api.set_width(l, static_cast<int>((s.shape.widths[i] - pad.left - pad.right) * PANGO_SCALE));
    // Breaks between words where possible and inside a word that is too long for the line, so an
    // unbroken string still wraps.
    api.set_wrap(l, PANGO_WRAP_WORD_CHAR);
    api.set_text(l, i < cells.size() ? cells[i].c_str() : "", -1);
    rows = std::max(rows, api.line_count(l));
    layouts.push_back(l);
  }
  // The layouts hold their own copies of the description.
  api.font_free(font);

  const double bottom = kPageHeight - kMargin;
  if (s.y + pad.top + line + pad.bottom > bottom && s.y > kMargin) s.NewPage();
  double top = s.y;
  s.y += pad.top;
  for (int k = 0; k < rows; ++k) {
    if (s.y + line > bottom) {  // the row continues on the next page
      s.Borders(top);
      s.NewPage();
      top = s.y;
    }
    double x = s.left;
    for (size_t i = 0; i < layouts.size(); ++i) {
      const int count = api.line_count(layouts[i]);
      // Moves a shorter cell down by half the missing lines: with 4 rows, a cell of one line is
      // drawn at k = 1. Integer division leaves the odd line below.
      const int at = k - (style.centred ? (rows - count) / 2 : 0);
      if (at >= 0 && at < count) {
        PangoLayoutLine* text = api.line_at(layouts[i], at);
        PangoRectangle ink, logical;
        api.line_extents(text, &ink, &logical);
        const double inner = s.shape.widths[i] - pad.left - pad.right;
        // One pixel is one point at resolution 72, so the widths compare directly; max keeps text
        // that measures wider than the cell from starting left of its padding.
        const double dx = style.centred ? std::max(0.0, (inner - logical.width) / 2) : 0;
        api.move_to(s.cr, x + pad.left + dx, s.y + line / 2 + style.font_size * 0.35);
        api.show_layout_line(s.cr, text);
      }
      x += s.shape.widths[i];
    }
    s.y += line;
  }
  // Added before Borders, which takes y as the lower edge.
  s.y += pad.bottom;
  s.Borders(top);
  for (PangoLayout* l : layouts) api.unref(l);
}

void TableWriter::Close() {
  State& s = *state_;
  s.api.show_page(s.cr);
  s.api.destroy(s.cr);
  // Cleared so that ~State does not destroy it again.
  s.cr = nullptr;
  // Finishing writes out the rest of the file, so the status is read after it.
  s.api.surface_finish(s.surface);
  const cairo_status_t status = s.api.surface_status(s.surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("PDF文件写入失败:") + s.api.status_to_string(status));
  }
}

}  // namespace pdf
