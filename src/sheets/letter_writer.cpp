// Rendering form letters with cairo and Pango.
#include "sheets/letter_writer.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "sheets/pango_text.h"
#include "sheets/template.h"

namespace maillist::sheets {
namespace {

double to_points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

bool drawn(PangoGlyph glyph) { return (glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 && glyph != PANGO_GLYPH_EMPTY; }

constexpr double kInch = kPointsPerInch;
constexpr double kMm = kPointsPerMm;

}  // namespace

std::optional<Window> find_window(std::string_view name) {
  if (name == "us-10") return Window::us_10;
  if (name == "din-b") return Window::din_b;
  if (name == "din-a") return Window::din_a;
  if (name == "none") return Window::none;
  return std::nullopt;
}

LetterGeometry letter_geometry(Window window, double paper_width, double paper_height) {
  (void)paper_height;
  switch (window) {
    case Window::us_10:
      // A No. 10 window (4 1/2 x 1 1/8 in, 7/8 in from the left and 1/2 in
      // from the bottom) shows 2.04 in to 3.17 in of a Letter page folded in
      // thirds; the page may slide 1 in sideways in the envelope: what is
      // always behind the window, 1/8 in inside it.
      return {{1.0 * kInch, 2.17 * kInch, 3.25 * kInch, 0.87 * kInch},
              {kLetterMargin, 0.5 * kInch, 3.25 * kInch, 1.5 * kInch},
              false,
              4.0 * kInch};
    case Window::din_b:
    case Window::din_a: {
      // The 85 x 45 mm address field at 20 mm from the left, 45 mm (form B)
      // or 27 mm (form A) from the top: its remark zone, 17.7 mm, above the
      // address zone; the text two lines below the field.
      const double field_top = window == Window::din_b ? 45 : 27;
      return {{25 * kMm, (field_top + 17.7) * kMm, 80 * kMm, 27.3 * kMm},
              {25 * kMm, field_top * kMm, 80 * kMm, 17.7 * kMm},
              true,
              (field_top + 53.5) * kMm};
    }
    case Window::none:
      break;
  }
  const double width = paper_width - 2 * kLetterMargin;
  return {{kLetterMargin, kLetterMargin, width, 0}, {kLetterMargin, kLetterMargin, width, 0}, false, 0};
}

// One font map, context and layout for the run.  Hinting is off, so widths
// scale exactly with the size.  A run of text is shaped and broken into
// lines once and kept: the paragraphs that hold no field are the same in
// every letter, and cost a lookup after the first.
struct LetterWriter::Graphics {
  struct Glyph {
    PangoFont* font;
    PangoGlyph id;
    double x;  // from the line's start, points
    double y;  // from the baseline
  };
  struct Line {
    std::vector<Glyph> glyphs;
    double width = 0;
    double height = 0;
    double baseline = 0;  // from the line's top
  };
  using Lines = std::vector<Line>;
  static constexpr std::size_t kMostRuns = 4096;

  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  PangoAttrList* attrs = nullptr;
  PangoLayout* layout = nullptr;
  double line_height = 0;
  // Latin, Greek and symbols are shaped a word at a time (a word seen in an
  // earlier letter costs a lookup) and filled in lines here; a line of them
  // is as high as Pango sets one.
  std::optional<WordShapes> shapes;
  double simple_height = 0;
  double simple_baseline = 0;
  std::unordered_map<std::string, Lines> wrapped;    // at the text's width
  std::unordered_map<std::string, Lines> unwrapped;  // the address's and sender's lines
  // The runs that are the same in every letter, drawn once each and shown
  // on every page by reference (a PDF form), with their height.
  struct Drawn {
    cairo_surface_t* surface = nullptr;
    double height = 0;
  };
  std::unordered_map<std::string, Drawn> drawn_runs;
  std::vector<PangoFont*> fonts;  // every font a line used, held for the run
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  GlyphBatch pending;
  int width = -1;  // the text's width, Pango units

  Graphics(const std::string& family, double size, double text_width) {
    font_map = pango_cairo_font_map_new();
    context = text_context(font_map, family, size);
    PangoFontDescription* desc = pango_font_description_copy(pango_context_get_font_description(context));
    PangoFontMetrics* metrics = pango_context_get_metrics(context, desc, nullptr);
    line_height = to_points(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // No ligatures, so that the text reads back as written; words are never
    // hyphenated, even one broken for being wider than the line.
    attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("liga=0, clig=0, dlig=0"));
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attrs);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    width = static_cast<int>(std::floor(text_width * PANGO_SCALE));
    shapes.emplace(context, attrs);
    const Line& sample = laid_out("Hg", false).front();
    simple_height = sample.height;
    simple_baseline = sample.baseline;
    unwrapped.clear();
  }
  ~Graphics() {
    release();
    forget_drawn();
    wrapped.clear();
    unwrapped.clear();
    shapes.reset();
    pango_attr_list_unref(attrs);
    for (PangoFont* f : fonts) g_object_unref(f);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(font_map);
  }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Whether the text is of the characters shaped a word at a time: no
  // tab, nothing shaped across characters, nothing written right to left.
  static bool simple(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      char32_t u = c;
      std::size_t n = 1;
      if (c >= 0xF0) return false;
      if (c >= 0xE0) {
        u = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        n = 3;
      } else if (c >= 0xC0) {
        u = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        n = 2;
      }
      const bool ok = (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0x300) || (u >= 0x370 && u < 0x400) ||
                      (u >= 0x2010 && u < 0x2028) || (u >= 0x2030 && u < 0x205F) || (u >= 0x20A0 && u < 0x20D0) ||
                      (u >= 0x2100 && u < 0x2300) || (u >= 0x2500 && u < 0x2600);
      if (!ok) return false;
      i += n;
    }
    return true;
  }

  // The text's lines, wrapped at the text's width or not at all.
  const Lines& lines(const std::string& text, bool wrap) {
    auto& cache = wrap ? wrapped : unwrapped;
    if (const auto found = cache.find(text); found != cache.end()) return found->second;
    if (cache.size() >= kMostRuns) {
      flush();
      cache.clear();
    }
    if (shapes->size() >= WordShapes::kMostWords) shapes->clear();
    if (simple(text)) {
      Lines out;
      if (filled(text, wrap, out)) return cache.emplace(text, std::move(out)).first->second;
    }
    return laid_out(text, wrap);
  }

  // The text's words filled in lines, broken after blanks; false when a
  // word is wider than a line (Pango breaks it then).
  bool filled(std::string_view text, bool wrap, Lines& out) {
    out.emplace_back();
    int advance = 0;
    for (std::size_t i = 0; i < text.size();) {
      const bool blank = text[i] == ' ';
      std::size_t j = i + 1;
      if (!blank)
        while (j < text.size() && text[j] != ' ') ++j;
      const WordShapes::Word& w = shapes->word(text.substr(i, j - i));
      i = j;
      if (wrap && !blank) {
        if (w.width > width) return false;
        if (advance > 0 && advance + w.width > width) {
          out.emplace_back();
          advance = 0;
        }
      }
      Line& line = out.back();
      for (const WordShapes::Glyph& g : w.glyphs)
        line.glyphs.push_back({g.font, g.id, to_points(advance + g.x), to_points(g.y)});
      advance += w.width;
      if (!blank) line.width = to_points(advance);
    }
    for (Line& l : out) {
      l.height = simple_height;
      l.baseline = simple_baseline;
    }
    return true;
  }

  // The text laid out by Pango, wrapped at the text's width or not at all.
  const Lines& laid_out(const std::string& text, bool wrap) {
    auto& cache = wrap ? wrapped : unwrapped;
    pango_layout_set_width(layout, wrap ? width : -1);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    Lines out;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(iter);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      Line line;
      line.height = to_points(logical.height);
      line.baseline = to_points(pango_layout_iter_get_baseline(iter) - logical.y);
      line.width = to_points(logical.width);
      int advance = logical.x;
      for (GSList* r = pl->runs; r != nullptr; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        PangoFont* font = run->item->analysis.font;
        if (std::find(fonts.begin(), fonts.end(), font) == fonts.end()) fonts.push_back(PANGO_FONT(g_object_ref(font)));
        const PangoGlyphString* gs = run->glyphs;
        for (int i = 0; i < gs->num_glyphs; ++i) {
          const PangoGlyphInfo& g = gs->glyphs[i];
          if (drawn(g.glyph)) {
            line.glyphs.push_back({font, g.glyph, to_points(advance + g.geometry.x_offset), to_points(g.geometry.y_offset)});
          }
          advance += g.geometry.width;
        }
      }
      out.push_back(std::move(line));
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return cache.emplace(text, std::move(out)).first->second;
  }

  void forget_drawn() {
    for (auto& [text, d] : drawn_runs) cairo_surface_destroy(d.surface);
    drawn_runs.clear();
  }

  // The run drawn once, at the text's width, its top at 0.
  const Drawn& drawn_run(const std::string& text, const Lines& lines, double text_width) {
    if (const auto found = drawn_runs.find(text); found != drawn_runs.end()) return found->second;
    if (drawn_runs.size() >= kMostRuns) forget_drawn();
    Drawn d;
    for (const Line& l : lines) d.height += l.height;
    const cairo_rectangle_t extents = {0, 0, text_width, d.height};
    d.surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    flush();
    cairo_t* page = cr;
    cr = cairo_create(d.surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double top = 0;
    for (const Line& l : lines) {
      put_line(l, 0, top);
      top += l.height;
    }
    flush();
    cairo_destroy(cr);
    cr = page;
    return drawn_runs.emplace(text, d).first->second;
  }

  void show_drawn(const Drawn& d, double x, double y) {
    flush();
    cairo_save(cr);
    cairo_set_source_surface(cr, d.surface, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  void put_line(const Line& line, double x, double top) {
    for (const Glyph& g : line.glyphs) {
      pending.add(cr, g.font, g.id, x + g.x, top + line.baseline + g.y);
    }
  }

  static cairo_status_t write(void* writer, const unsigned char* data, unsigned int length) {
    return static_cast<LetterWriter*>(writer)->write_bytes(data, length) ? CAIRO_STATUS_SUCCESS
                                                                         : CAIRO_STATUS_WRITE_ERROR;
  }

  void flush() { pending.flush(cr); }

  cairo_status_t release() { return end_surface(cr, surface); }
};

LetterWriter::LetterWriter(LetterOptions options, std::string output, Io& io)
    : LetterWriter(std::move(options), Sink(), std::move(output), io) {}

LetterWriter::LetterWriter(LetterOptions options, Sink sink, std::string name, Io& io)
    : options_(std::move(options)),
      geometry_(letter_geometry(options_.window, options_.paper_width, options_.paper_height)),
      output_(std::move(name)),
      file_(io),
      sink_(std::move(sink)) {
  g_ = std::make_unique<Graphics>(options_.font, options_.size, options_.paper_width - 2 * kLetterMargin);
  if (sink_) {
    // Written as it is made.
  } else if (output_ == "-") {
    to_stdout_ = true;
  } else if (!file_.open(output_)) {
    fail(output_ + ": " + std::strerror(errno));
    return;
  }
  file_open_ = true;
  g_->surface = cairo_pdf_surface_create_for_stream(Graphics::write, this, options_.paper_width,
                                                    options_.paper_height);
  cairo_pdf_surface_set_metadata(g_->surface, CAIRO_PDF_METADATA_TITLE, options_.title.c_str());
  cairo_pdf_surface_set_metadata(g_->surface, CAIRO_PDF_METADATA_CREATOR, options_.creator.c_str());
  g_->cr = cairo_create(g_->surface);
  if (cairo_surface_status(g_->surface) != CAIRO_STATUS_SUCCESS)
    fail(output_ + ": " + cairo_status_to_string(cairo_surface_status(g_->surface)));
}

LetterWriter::~LetterWriter() {
  g_.reset();
  abandon();
}

void LetterWriter::abandon() {
  file_.abandon();
  file_open_ = false;
}

void LetterWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

bool LetterWriter::write_bytes(const unsigned char* data, unsigned int length) {
  if (!file_open_ || failed()) return false;
  const bool ok = sink_       ? sink_(data, length)
                  : to_stdout_ ? std::fwrite(data, 1, length, stdout) == length
                               : file_.write(data, length);
  if (!ok) fail(sink_ ? output_ + ": a write failed" : output_ + ": " + std::strerror(errno));
  return ok;
}

void LetterWriter::begin_page() {
  ++pages_;
  page_open_ = true;
  cairo_set_source_rgb(g_->cr, 0, 0, 0);
}

void LetterWriter::end_page() {
  page_open_ = false;
  g_->flush();
  if (!failed()) cairo_show_page(g_->cr);
}

double LetterWriter::fit_scale(const std::vector<std::string>& lines, double width, double height) {
  double widest = 0;
  double tall = 0;
  for (const std::string& text : lines) {
    for (const Graphics::Line& l : g_->lines(text, false)) {
      widest = std::max(widest, l.width);
      tall += l.height;
    }
  }
  double scale = 1;
  if (widest > width) scale = width / widest;
  if (height > 0 && tall * scale > height) scale = height / tall;
  return scale;
}

double LetterWriter::draw_block(const std::vector<std::string>& lines, double x, double y, double scale) {
  Graphics& g = *g_;
  g.flush();
  cairo_save(g.cr);
  cairo_translate(g.cr, x, y);
  cairo_scale(g.cr, scale, scale);
  double top = 0;
  for (const std::string& text : lines) {
    for (const Graphics::Line& l : g.lines(text, false)) {
      g.put_line(l, 0, top);
      top += l.height;
    }
  }
  g.flush();
  cairo_restore(g.cr);
  return top * scale;
}

void LetterWriter::add(const std::vector<std::string>& address, const std::vector<FilledParagraph>& text) {
  if (failed()) return;
  if (page_open_) end_page();
  begin_page();
  Graphics& g = *g_;
  const LetterGeometry& at = geometry_;

  // The sender above the window, the address in it.
  double block_top = at.address.y;
  const std::vector<std::string>& sender = options_.return_address;
  if (!sender.empty() && at.sender_one_line) {
    std::string line;
    for (const std::string& s : sender) line += (line.empty() ? "" : ", ") + s;
    const std::vector<std::string> one = {line};
    const double scale = std::min(kRemarkScale, kRemarkScale * fit_scale(one, at.sender.width / kRemarkScale, 0));
    // At the foot of the remark zone, just above the address.
    draw_block(one, at.sender.x, at.sender.y + at.sender.height - g.line_height * scale, scale);
  } else if (!sender.empty()) {
    const double scale = fit_scale(sender, at.sender.width, at.sender.height);
    const double height = draw_block(sender, at.sender.x, at.sender.y, scale);
    if (options_.window == Window::none) block_top = at.sender.y + height + g.line_height;
  }
  const double scale = fit_scale(address, at.address.width, at.address.height);
  const double block_height = draw_block(address, at.address.x, block_top, scale);

  // The text, line by line, on to further pages as it needs.
  const double bottom = options_.paper_height - kLetterBottom;
  double y = options_.window == Window::none ? block_top + block_height + 0.5 * kInch : at.body_top;
  bool first = true;
  const auto blank = [](const FilledParagraph& p) {
    return std::all_of(p.begin(), p.end(), [](const FilledRun& r) { return r.text.empty(); });
  };
  const auto fixed = [](const FilledParagraph& p) {
    return std::all_of(p.begin(), p.end(), [](const FilledRun& r) { return r.same_in_every_letter; });
  };
  for (std::size_t at_paragraph = 0; at_paragraph < text.size(); ++at_paragraph) {
    const FilledParagraph& paragraph = text[at_paragraph];
    // A line that fills in empty (a blank Company alone) is left out, and
    // a paragraph of such lines with it.
    if (blank(paragraph)) continue;
    if (!first) y += g.line_height;
    first = false;
    // Paragraphs in a row that hold no field are shown as one drawing where
    // they all fit: a page costs cairo by the drawing it shows.
    if (fixed(paragraph)) {
      std::size_t end = at_paragraph + 1;
      while (end < text.size() && (blank(text[end]) || fixed(text[end]))) ++end;
      while (end > at_paragraph + 1 && blank(text[end - 1])) --end;
      if (end > at_paragraph + 1) {
        std::string key(1, '\0');
        for (std::size_t p = at_paragraph; p < end; ++p) {
          if (blank(text[p])) continue;
          key += '\0';
          for (const FilledRun& run : text[p]) key += run.text + '\x01';
        }
        auto found = g.drawn_runs.find(key);
        const Graphics::Drawn* d = found == g.drawn_runs.end() ? nullptr : &found->second;
        if (d == nullptr) {
          Graphics::Lines all;
          for (std::size_t p = at_paragraph; p < end; ++p) {
            if (blank(text[p])) continue;
            if (!all.empty()) all.push_back({{}, 0, g.line_height, 0});
            for (const FilledRun& run : text[p])
              if (!run.text.empty()) {
                const Graphics::Lines& lines = g.lines(run.text, true);
                all.insert(all.end(), lines.begin(), lines.end());
              }
          }
          d = &g.drawn_run(key, all, options_.paper_width - 2 * kLetterMargin);
        }
        if (y + d->height <= bottom) {
          g.show_drawn(*d, kLetterMargin, y);
          y += d->height;
          at_paragraph = end - 1;
          continue;
        }
      }
    }
    for (const FilledRun& run : paragraph) {
      if (run.text.empty()) continue;
      const Graphics::Lines& lines = g.lines(run.text, true);
      if (run.same_in_every_letter) {
        // Shown whole where it fits, by reference to its one drawing.
        const Graphics::Drawn& d = g.drawn_run(run.text, lines, options_.paper_width - 2 * kLetterMargin);
        if (y + d.height <= bottom) {
          g.show_drawn(d, kLetterMargin, y);
          y += d.height;
          continue;
        }
      }
      for (const Graphics::Line& l : lines) {
        // A line that would reach into the bottom goes to the next page
        // (unless it is the first of a page, and taller than any page).
        if (y + l.height > bottom && y > kLetterMargin) {
          end_page();
          begin_page();
          y = kLetterMargin;
        }
        g.put_line(l, kLetterMargin, y);
        y += l.height;
      }
    }
  }
}

bool LetterWriter::finish() {
  if (page_open_) end_page();
  if (g_->surface != nullptr) {
    const cairo_status_t s = g_->release();
    if (s != CAIRO_STATUS_SUCCESS) fail(output_ + ": " + cairo_status_to_string(s));
  }
  if (!file_open_) return !failed();
  file_open_ = false;
  if (sink_) return !failed();
  if (to_stdout_) {
    if (std::fflush(stdout) != 0) fail(output_ + ": " + std::strerror(errno));
    return !failed();
  }
  if (file_.interrupted() != 0) fail(output_ + ": interrupted");
  if (failed()) {
    file_.abandon();
    return false;
  }
  if (!file_.commit()) fail(output_ + ": " + std::strerror(errno));
  return !failed();
}

}  // namespace maillist::sheets
