// The text context, the glyph batches and the end of a surface.
#include "sheets/pango_text.h"

#include <cmath>

#include "sheets/font_family.h"

namespace maillist::sheets {

PangoContext* text_context(PangoFontMap* font_map, const std::string& family, double size) {
  PangoContext* context = pango_font_map_create_context(font_map);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, fo);
  cairo_font_options_destroy(fo);
  pango_cairo_context_set_resolution(context, 72);  // one unit is one point
  pango_context_set_round_glyph_positions(context, FALSE);
  PangoFontDescription* desc = family_description(family);
  pango_font_description_set_size(desc, static_cast<int>(std::lround(size * PANGO_SCALE)));
  pango_context_set_font_description(context, desc);
  pango_font_description_free(desc);
  return context;
}

void GlyphBatch::add(cairo_t* cr, PangoFont* font, PangoGlyph id, double x, double y) {
  if (font != font_) {
    flush(cr);
    font_ = font;
  }
  pending_.push_back({id, x, y});
}

void GlyphBatch::flush(cairo_t* cr) {
  if (pending_.empty() || cr == nullptr) return;
  cairo_set_scaled_font(cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font_)));
  cairo_show_glyphs(cr, pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
}

cairo_status_t end_surface(cairo_t*& cr, cairo_surface_t*& surface) {
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (cr != nullptr) cairo_destroy(cr);
  cr = nullptr;
  if (surface != nullptr) {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
  }
  surface = nullptr;
  return status;
}

}  // namespace maillist::sheets
