// What the label sheets and the letters share in drawing text: one Pango
// context set up the same way, the glyphs gathered and drawn in one cairo
// call a font, and the surface ended.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Text shaped a word at a time, each word's glyphs kept: Latin, Greek and
// symbols are written left to right with no shaping across a blank, and
// names, streets and cities repeat down a list, so a word seen before costs
// a lookup instead of a shaping.  The fonts the words use are held for the
// run: they are few, and a font let go is looked up and loaded again.
class WordShapes {
 public:
  struct Glyph {
    PangoFont* font;
    PangoGlyph id;
    int x;  // from the word's start, Pango units
    int y;  // from the baseline
  };
  struct Word {
    std::vector<Glyph> glyphs;  // those drawn (not an empty or unknown one)
    int width = 0;
  };
  // Enough for the names, streets and cities a list repeats; numbers (house
  // numbers, ZIP codes) are mostly seen once and would only fill memory.
  static constexpr std::size_t kMostWords = 10000;

  // Shapes in `context` with `attrs` (both the caller's, outliving this).
  WordShapes(PangoContext* context, PangoAttrList* attrs) : context_(context), attrs_(attrs) {}
  ~WordShapes();
  WordShapes(const WordShapes&) = delete;
  WordShapes& operator=(const WordShapes&) = delete;

  const Word& word(std::string_view text);
  // The words of a line, blanks as words of their own, and its width.
  int shape_line(std::string_view text, std::vector<const Word*>& out);
  // The words kept, and forgetting them (the words handed out go with them).
  std::size_t size() const { return words_.size(); }
  void clear() { words_.clear(); }

  // A glyph that no font had stands for its character (Pango's unknown glyph).
  void note_missing(PangoGlyph glyph);
  const std::set<char32_t>& missing() const { return missing_; }

 private:
  PangoContext* context_;
  PangoAttrList* attrs_;
  std::unordered_map<std::string, Word> words_;
  std::vector<PangoFont*> fonts_;
  std::set<char32_t> missing_;
};

// Destroys the context and finishes and destroys the surface; the
// surface's status after its last write.
cairo_status_t end_surface(cairo_t*& cr, cairo_surface_t*& surface);

}  // namespace maillist::sheets
