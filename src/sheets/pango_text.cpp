// The text context, the glyph batches and the end of a surface.
#include "sheets/pango_text.h"

#include <algorithm>
#include <cmath>

#include "sheets/font_family.h"

namespace maillist::sheets {

// Shapes text into positioned glyphs with Pango and hands them to cairo in batches of one font.
// WordShapes cuts a line at its blanks, shapes each piece on its first sight and answers repeats
// from its map; the caller places the glyphs and feeds them to GlyphBatch. What still waits in a
// batch must be flushed before end_surface takes the cairo context away. The context made here
// belongs to the caller, who unreferences it.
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
  // Rounded, not truncated: 9.3 points times 1024 is 9523.2, stored as 9523.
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

WordShapes::~WordShapes() {
  words_.clear();
  for (PangoFont* f : fonts_) g_object_unref(f);
}

void WordShapes::note_missing(PangoGlyph glyph) {
  // Without the flag bit the glyph number is the character's code point.
  if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) missing_.insert(static_cast<char32_t>(glyph & ~PANGO_GLYPH_UNKNOWN_FLAG));
}

const WordShapes::Word& WordShapes::word(std::string_view text) {
  const auto found = words_.find(std::string(text));
  if (found != words_.end()) return found->second;
  Word w;
  GList* items = pango_itemize(context_, text.data(), 0, static_cast<int>(text.size()), attrs_, nullptr);
  PangoGlyphString* gs = pango_glyph_string_new();
  for (GList* l = items; l != nullptr; l = l->next) {
    const auto* item = static_cast<PangoItem*>(l->data);
    pango_shape_full(text.data() + item->offset, item->length, text.data(), static_cast<int>(text.size()),
                     &item->analysis, gs);
    PangoFont* font = item->analysis.font;
    // The glyphs keep bare font pointers, and freeing the items below drops the items' own
    // references, so one reference a font is taken here. clear() does not release it.
    if (std::find(fonts_.begin(), fonts_.end(), font) == fonts_.end()) fonts_.push_back(PANGO_FONT(g_object_ref(font)));
    for (int i = 0; i < gs->num_glyphs; ++i) {
      const PangoGlyphInfo& g = gs->glyphs[i];
      if ((g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 && g.glyph != PANGO_GLYPH_EMPTY) {
        // The width so far is the pen position: after a glyph 6144 units wide, the next starts at
        // x 6144.
        w.glyphs.push_back({font, g.glyph, w.width + g.geometry.x_offset, g.geometry.y_offset});
      }
      note_missing(g.glyph);
      // A glyph left out above still moves the pen, so blanks keep their width.
      w.width += g.geometry.width;
    }
  }
  pango_glyph_string_free(gs);
  g_list_free_full(items, [](gpointer item) { pango_item_free(static_cast<PangoItem*>(item)); });
  return words_.emplace(std::string(text), std::move(w)).first->second;
}

int WordShapes::shape_line(std::string_view text, std::vector<const Word*>& out) {
  out.clear();
  int width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // "12 Main  St" gives "12", " ", "Main", " ", " ", "St": each blank is a piece of its own.
    std::size_t j = i + 1;
    if (text[i] != ' ') {
      while (j < text.size() && text[j] != ' ') ++j;
    }
    // The pointer stays good while later words are added, as an unordered_map does not move its
    // elements when it grows.
    out.push_back(&word(text.substr(i, j - i)));
    width += out.back()->width;
    i = j;
  }
  return width;
}

cairo_status_t end_surface(cairo_t*& cr, cairo_surface_t*& surface) {
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (cr != nullptr) cairo_destroy(cr);
  cr = nullptr;
  if (surface != nullptr) {
    cairo_surface_finish(surface);
    // Finishing writes out what remains, so the status is read after it, and before the surface is
    // let go.
    status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
  }
  surface = nullptr;
  return status;
}

}  // namespace maillist::sheets
