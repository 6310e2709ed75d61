// What the label sheets and the letters share in drawing text: one Pango
// context set up the same way, the glyphs gathered and drawn in one cairo
// call a font, and the surface ended.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

namespace maillist::sheets {

// A context of `font_map` for `family` at `size` points.  Hinting is off,
// so widths scale exactly with the size, and one unit is one point.
PangoContext* text_context(PangoFontMap* font_map, const std::string& family, double size);

// Glyphs waiting to be drawn, in the coordinates of the cairo context they
// go to: cairo's cost is per call more than per glyph.  The PDF knows each
// glyph's text from the font.
class GlyphBatch {
 public:
  // A glyph of `font` at (x, y); what waits in another font is drawn on `cr` first.
  void add(cairo_t* cr, PangoFont* font, PangoGlyph id, double x, double y);
  // Draws what waits on `cr` (nothing without one).
  void flush(cairo_t* cr);

 private:
  std::vector<cairo_glyph_t> pending_;
  PangoFont* font_ = nullptr;
};

// Destroys the context and finishes and destroys the surface; the
// surface's status after its last write.
cairo_status_t end_surface(cairo_t*& cr, cairo_surface_t*& surface);

}  // namespace maillist::sheets
