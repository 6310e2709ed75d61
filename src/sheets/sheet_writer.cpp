// Rendering label sheets with cairo and Pango.
#include "sheets/sheet_writer.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheets/pango_text.h"
#include "sheets/text_fit.h"

namespace maillist::sheets {
namespace {

double to_points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

// Whether a glyph is drawn: one the font lacks, or an empty one, is not.
bool drawn(PangoGlyph glyph) { return (glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 && glyph != PANGO_GLYPH_EMPTY; }

}  // namespace

// One font map, context and layout for the whole run.  Hinting is off, so
// widths scale exactly with the size: a label measured once at the chosen
// size is drawn smaller by scaling the drawing, never laid out again.
//
// Code page 437 text is Latin, Greek and symbols, written left to right with
// no shaping across a blank, so a line is shaped a word at a time and each
// word's glyphs are kept: names, streets and cities repeat down a list, and
// a word seen before costs a lookup instead of a shaping.
struct SheetWriter::Graphics {
  using Word = WordShapes::Word;

  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  PangoAttrList* attrs = nullptr;
  PangoLayout* layout = nullptr;  // for ellipsizing
  int ascent = 0;                 // of the font, Pango units
  int line_height = 0;
  std::optional<WordShapes> shapes;  // the words seen, and the characters no font draws
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // Glyphs of labels drawn at full size wait here, in page coordinates.
  GlyphBatch pending;

  Graphics(const std::string& family, double size) {
    font_map = pango_cairo_font_map_new();
    context = text_context(font_map, family, size);
    PangoFontDescription* desc = pango_font_description_copy(pango_context_get_font_description(context));
    PangoFontMetrics* metrics = pango_context_get_metrics(context, desc, nullptr);
    ascent = pango_font_metrics_get_ascent(metrics);
    line_height = ascent + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // No ligatures: each glyph stands for one character, so the PDF's text
    // reads back as the record holds it ("Office", not its "ffi" glyph), and
    // the glyphs can be drawn without their text.
    attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("liga=0, clig=0, dlig=0"));
    pango_layout_set_attributes(layout, attrs);
    shapes.emplace(context, attrs);
  }
  ~Graphics() {
    release();
    shapes.reset();
    pango_attr_list_unref(attrs);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(font_map);
  }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  void forget_words() {
    flush();
    shapes->clear();
  }

  void add_glyph(PangoFont* font, PangoGlyph id, double x, double y) { pending.add(cr, font, id, x, y); }

  // A shaped line, its baseline starting at (x, baseline) of the current space.
  void put_line(const std::vector<const Word*>& line, double x, double baseline) {
    int advance = 0;
    for (const Word* w : line) {
      for (const WordShapes::Glyph& g : w->glyphs) {
        add_glyph(g.font, g.id, x + to_points(advance + g.x), baseline + to_points(g.y));
      }
      advance += w->width;
    }
  }

  // One line of any text in the layout, whole (`room` 0) or ellipsized at
  // its end to `room` points; its width.
  double set_line(std::string_view text, double room) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, room > 0 ? static_cast<int>(std::floor(room * PANGO_SCALE)) : -1);
    pango_layout_set_ellipsize(layout, room > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return to_points(logical.width);
  }

  // The layout's glyphs, its top-left corner at (x, y) of the current space.
  // A line of a right-to-left paragraph that Pango puts at the right of its
  // width is drawn from the left all the same, as every line of a block is.
  void put_layout(double x, double y) {
    PangoRectangle whole;
    pango_layout_get_extents(layout, nullptr, &whole);
    x -= to_points(whole.x);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      if (run == nullptr) continue;
      const double baseline = y + to_points(pango_layout_iter_get_baseline(iter));
      PangoRectangle logical;
      pango_layout_iter_get_run_extents(iter, nullptr, &logical);
      int advance = logical.x;
      const PangoGlyphString* gs = run->glyphs;
      for (int i = 0; i < gs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = gs->glyphs[i];
        if (drawn(g.glyph)) {
          add_glyph(run->item->analysis.font, g.glyph, x + to_points(advance + g.geometry.x_offset),
                    baseline + to_points(g.geometry.y_offset));
        }
        shapes->note_missing(g.glyph);
        advance += g.geometry.width;
      }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
  }

  // cairo's output callback: the bytes go to the writer's open file.
  static cairo_status_t write(void* writer, const unsigned char* data, unsigned int length) {
    return static_cast<SheetWriter*>(writer)->write_bytes(data, length) ? CAIRO_STATUS_SUCCESS
                                                                        : CAIRO_STATUS_WRITE_ERROR;
  }

  // Draws the waiting glyphs with cairo directly: the Pango renderer's work
  // per run (colour fonts, underlines) is not needed for plain black text.
  void flush() { pending.flush(cr); }

  // Ends the surface; its status after the last write.
  cairo_status_t release() { return end_surface(cr, surface); }
};

namespace {

const char* extension(Format format) {
  switch (format) {
    case Format::pdf:
      return "pdf";
    case Format::png:
      return "png";
    case Format::svg:
      return "svg";
  }
  return "pdf";
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The label's border, inside the label, so that not even its ink leaves it.
void outline(cairo_t* cr, const SheetTemplate& t, const Position& p) {
  constexpr double kInk = 0.25;  // half the line's width
  const double cx = p.x + t.label_width / 2;
  const double cy = p.y + t.label_height / 2;
  switch (t.shape) {
    case Shape::rectangle:
      rounded_rectangle(cr, p.x + kInk, p.y + kInk, t.label_width - 2 * kInk, t.label_height - 2 * kInk, t.round);
      break;
    case Shape::round:
    case Shape::ellipse:
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, t.label_width / 2 - kInk, t.label_height / 2 - kInk);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
      break;
    case Shape::cd:
      // The disc, cut straight by its box where the box is narrower: each
      // outline drawn only where it lies inside the other.
      cairo_save(cr);
      cairo_rectangle(cr, p.x, p.y, t.label_width, t.label_height);
      cairo_clip(cr);
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, t.radius - kInk, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_restore(cr);
      if (t.label_width < 2 * t.radius || t.label_height < 2 * t.radius) {
        cairo_save(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, t.radius, 0, 2 * M_PI);
        cairo_clip(cr);
        cairo_rectangle(cr, p.x + kInk, p.y + kInk, t.label_width - 2 * kInk, t.label_height - 2 * kInk);
        cairo_stroke(cr);
        cairo_restore(cr);
      }
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, t.hole + kInk, 0, 2 * M_PI);
      break;
  }
  cairo_stroke(cr);
}

}  // namespace

namespace {

// The page files' name before their number, and after it.
std::pair<std::string, std::string> page_name_parts(const std::string& base, Format format) {
  const std::size_t slash = base.rfind('/');
  const std::size_t dot = base.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  if (!has_extension) return {base, "." + std::string(extension(format))};
  // The ending of another format gives way to the format's own: PNG pages
  // asked for with "-o out.svg" go to out-1.png, ...
  std::string ending = base.substr(dot + 1);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool other_format = ending != extension(format) && (ending == "pdf" || ending == "png" || ending == "svg");
  return {base.substr(0, dot), other_format ? "." + std::string(extension(format)) : base.substr(dot)};
}

}  // namespace

std::string page_file_name(const std::string& base, int page, Format format) {
  const auto [stem, tail] = page_name_parts(base, format);
  return stem + "-" + std::to_string(page) + tail;
}

std::string page_list_name(const std::string& base, Format format) {
  const auto [stem, tail] = page_name_parts(base, format);
  return stem + tail + ".pages";
}

SheetWriter::SheetWriter(SheetOptions options, std::string output)
    : SheetWriter(std::move(options), std::move(output), own_io_) {}

SheetWriter::SheetWriter(SheetOptions options, Sink sink, std::string name)
    : SheetWriter(std::move(options), std::move(name), own_io_, std::move(sink)) {}

SheetWriter::SheetWriter(SheetOptions options, std::string output, Io& io)
    : SheetWriter(std::move(options), std::move(output), io, Sink()) {}

SheetWriter::SheetWriter(SheetOptions options, std::string output, Io& io, Sink sink)
    : options_(std::move(options)),
      output_(std::move(output)),
      positions_(positions(options_.sheet)),
      file_(io),
      sink_(std::move(sink)) {
  g_ = std::make_unique<Graphics>(options_.font, options_.size);
  if (options_.format != Format::pdf) {
    page_set_.emplace(io, page_list_name(output_, options_.format));
    if (!page_set_->begin()) {
      fail(page_list_name(output_, options_.format) + ": " +
           (errno == EINVAL ? std::string("not the list of pages this program writes") : std::strerror(errno)));
      return;
    }
  }
  next_ = static_cast<std::size_t>(std::max(options_.first, 1) - 1) % std::max<std::size_t>(positions_.size(), 1);
  if (options_.format == Format::pdf) {
    if (!open_file(output_)) return;
    make_pdf_surface();
  } else if (options_.format == Format::png) {
    const double scale = options_.dpi / kPointsPerInch;
    g_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                             static_cast<int>(std::lround(options_.sheet.paper_width * scale)),
                                             static_cast<int>(std::lround(options_.sheet.paper_height * scale)));
    g_->cr = cairo_create(g_->surface);
    cairo_scale(g_->cr, scale, scale);
  }
  if (g_->surface != nullptr && cairo_surface_status(g_->surface) != CAIRO_STATUS_SUCCESS) {
    fail(output_ + ": " + cairo_status_to_string(cairo_surface_status(g_->surface)));
  }
}

SheetWriter::~SheetWriter() {
  g_.reset();
  abandon();
}

void SheetWriter::abandon() {
  file_.abandon();
  if (page_set_) page_set_->abandon();
  file_open_ = false;
}

void SheetWriter::make_pdf_surface() {
  g_->surface = cairo_pdf_surface_create_for_stream(Graphics::write, this, options_.sheet.paper_width,
                                                    options_.sheet.paper_height);
  cairo_pdf_surface_set_metadata(g_->surface, CAIRO_PDF_METADATA_TITLE, options_.title.c_str());
  cairo_pdf_surface_set_metadata(g_->surface, CAIRO_PDF_METADATA_CREATOR, options_.creator.c_str());
  g_->cr = cairo_create(g_->surface);
}

void SheetWriter::make_svg_surface() {
  g_->surface = cairo_svg_surface_create_for_stream(Graphics::write, this, options_.sheet.paper_width,
                                                    options_.sheet.paper_height);
  cairo_svg_surface_set_document_unit(g_->surface, CAIRO_SVG_UNIT_PT);
  g_->cr = cairo_create(g_->surface);
}

void SheetWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

bool SheetWriter::open_file(const std::string& path) {
  file_path_ = path;
  file_open_ = true;
  if (sink_) return true;
  if (path == "-") {
    file_is_stdout_ = true;
    return true;
  }
  if (page_set_ ? !page_set_->open(path) : !file_.open(path)) {
    file_open_ = false;
    const std::string why = std::strerror(errno);
    if (const std::optional<gid_t> group = file_.unkept_group())
      fail(path + ": its group " + group_name(*group) + " cannot be given to a new file of this user's (" + why +
           "); nothing was written");
    else
      fail(path + ": " + why);
    return false;
  }
  files_.push_back(path);
  return true;
}

bool SheetWriter::close_file() {
  if (!file_open_) return !failed();
  file_open_ = false;
  if (sink_) return !failed();
  if (file_is_stdout_) {
    if (std::fflush(stdout) != 0) fail(file_path_ + ": " + std::strerror(errno));
    return !failed();
  }
  if (page_set_) {
    if (!failed() && !page_set_->close()) fail(file_path_ + ": " + std::strerror(errno));
    // The pages written so far go with the one that failed.
    if (failed()) page_set_->abandon();
    return !failed();
  }
  // A file that did not get everything keeps what it held.
  if (file_.interrupted() != 0) fail(file_path_ + ": interrupted");
  if (failed()) {
    file_.abandon();
    return false;
  }
  if (!file_.commit()) fail(file_path_ + ": " + std::strerror(errno));
  return !failed();
}

bool SheetWriter::write_bytes(const unsigned char* data, unsigned int length) {
  if (!file_open_ || failed()) return false;
  if (sink_) {
    if (!sink_(data, length)) fail(file_path_ + ": the document could not be sent");
    return !failed();
  }
  const bool ok = file_is_stdout_ ? std::fwrite(data, 1, length, stdout) == length
                  : page_set_     ? page_set_->write(data, length)
                                  : file_.write(data, length);
  if (!ok) {
    fail(file_path_ + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

void SheetWriter::begin_page() {
  ++pages_;
  page_open_ = true;
  if (options_.format == Format::svg) {
    const std::string path = page_file_name(output_, pages_, Format::svg);
    if (!open_file(path)) return;
    make_svg_surface();
  } else if (options_.format == Format::png) {
    cairo_save(g_->cr);
    cairo_set_source_rgb(g_->cr, 1, 1, 1);
    cairo_paint(g_->cr);
    cairo_restore(g_->cr);
  }
  if (options_.outline) {
    cairo_save(g_->cr);
    cairo_set_source_rgb(g_->cr, 0, 0, 0);
    cairo_set_line_width(g_->cr, 0.5);
    for (const Position& p : positions_) outline(g_->cr, options_.sheet, p);
    cairo_restore(g_->cr);
  }
  cairo_set_source_rgb(g_->cr, 0, 0, 0);
  if (options_.envelope) {
    const std::vector<std::string_view> sender(options_.return_address.begin(), options_.return_address.end());
    const Box room = return_address_box(*options_.envelope);
    if (!draw_block(room.x, room.y, sender, box_fitter(room, kReturnAddressScale, false), false, Shaping::layout)
             ->empty())
      return_address_shortened_ = true;
  }
}

void SheetWriter::end_page() {
  page_open_ = false;
  g_->flush();
  if (failed()) return;
  switch (options_.format) {
    case Format::pdf:
      cairo_show_page(g_->cr);
      break;
    case Format::png: {
      const std::string path = page_file_name(output_, pages_, Format::png);
      if (!open_file(path)) return;
      cairo_surface_flush(g_->surface);
      const cairo_status_t s = cairo_surface_write_to_png_stream(g_->surface, Graphics::write, this);
      if (s != CAIRO_STATUS_SUCCESS) fail(path + ": " + cairo_status_to_string(s));
      close_file();
      break;
    }
    case Format::svg: {
      const cairo_status_t s = g_->release();
      if (s != CAIRO_STATUS_SUCCESS) fail(file_path_ + ": " + cairo_status_to_string(s));
      close_file();
      break;
    }
  }
}

std::optional<std::vector<std::size_t>> SheetWriter::draw_block(double origin_x, double origin_y,
                                                                const std::vector<std::string_view>& lines,
                                                                const Fitter& fit_lines, bool whole,
                                                                Shaping shaping) {
  std::vector<std::size_t> shortened;
  if (lines.empty()) return shortened;
  Graphics& g = *g_;
  // The words kept are bounded, and forgotten only between blocks: a block
  // holds on to the words of its lines until it is drawn.
  if (g.shapes->size() >= WordShapes::kMostWords) g.forget_words();
  // One measurement at the chosen size.
  std::vector<std::vector<const Graphics::Word*>> shaped(lines.size());
  std::vector<double> widths(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    widths[i] = shaping == Shaping::words ? to_points(g.shapes->shape_line(lines[i], shaped[i])) : g.set_line(lines[i], 0);
  }
  const double line_height = to_points(g.line_height);
  const double ascent = to_points(g.ascent);

  const TextFit fit = fit_lines(widths, line_height);
  if (whole && fit.keep < lines.size()) return std::nullopt;
  const double scale = fit.scale;
  const std::size_t keep = fit.keep;
  std::vector<bool> cut(lines.size(), false);
  if (fit.shortened) {
    // What still does not fit at the least size: the lines dropped from
    // the bottom, and those too wide, ellipsized.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      cut[i] = i < keep && widths[i] * scale > fit.room;
      if (i >= keep || cut[i]) shortened.push_back(i);
    }
  }

  const double left = origin_x + fit.x;
  const double top = origin_y + fit.y;
  const bool scaled = scale != 1;
  if (scaled) {
    // A smaller block is drawn under a scaled matrix, in calls of its own.
    g.flush();
    cairo_save(g.cr);
    cairo_translate(g.cr, left, top);
    cairo_scale(g.cr, scale, scale);
  }
  const double x = scaled ? 0 : left;
  const double y = scaled ? 0 : top;
  for (std::size_t i = 0; i < keep; ++i) {
    const double line_top = y + static_cast<double>(i) * line_height;
    if (!cut[i] && shaping == Shaping::words) {
      g.put_line(shaped[i], x, line_top + ascent);
      continue;
    }
    g.set_line(lines[i], cut[i] ? fit.room / scale : 0);
    g.put_layout(x, line_top);
  }
  if (scaled) {
    g.flush();
    cairo_restore(g.cr);
  }
  return shortened;
}

SheetWriter::Fitter SheetWriter::box_fitter(const Box& box, double scale, bool centred) const {
  const double least = std::min(scale, kSmallestSize / options_.size);
  return [box, scale, least, centred](const std::vector<double>& widths, double line_height) {
    return fit_in_box(box.width, box.height, widths, line_height, scale, least, centred);
  };
}

std::vector<LineKind> SheetWriter::add(std::span<const std::uint8_t> record) {
  std::vector<LineKind> shortened;
  if (failed() || positions_.empty()) return shortened;
  std::vector<LabelLine> lines = label_lines(record, options_.keep_blank_lines);
  std::vector<std::string_view> texts;
  for (const LabelLine& line : lines) texts.push_back(line.text);
  const double least = std::min(1.0, kSmallestSize / options_.size);
  const SheetTemplate& t = options_.sheet;
  for (int copy = 0; copy < options_.copies && !failed(); ++copy) {
    if (!page_open_) begin_page();
    if (failed()) break;
    const Position& at = positions_[next_];
    // The address is what must arrive: a label too small for every line
    // loses its Company first, and the Name, Street and City-State-Zip
    // never; a line too wide is cut at its right end.
    std::optional<std::vector<std::size_t>> cut;
    while (!cut) {
      if (options_.envelope) {
        const Box room = address_box(*options_.envelope);
        cut = draw_block(room.x, room.y, texts, box_fitter(room, 1, false), true, Shaping::words);
      } else {
        cut = draw_block(
            at.x, at.y, texts,
            [&](const std::vector<double>& widths, double line_height) {
              return fit_text(t, widths, line_height, least);
            },
            true, Shaping::words);
      }
      if (cut) break;
      if (lines.empty() || lines.front().kind != LineKind::company) {
        unfit_ = true;
        fail("the Name, Street and City-State-Zip do not fit on a label of " + t.name + ", even at " +
             std::to_string(static_cast<int>(kSmallestSize)) + " pt");
        return {};
      }
      shortened.push_back(LineKind::company);
      lines.erase(lines.begin());
      // The lines have moved: their texts are looked at afresh.
      texts.clear();
      for (const LabelLine& line : lines) texts.push_back(line.text);
    }
    if (copy == 0)
      for (std::size_t i : *cut) shortened.push_back(lines[i].kind);
    if (++next_ == positions_.size()) {
      next_ = 0;
      end_page();
    }
  }
  return shortened;
}

std::vector<char32_t> SheetWriter::missing_characters() const {
  return {g_->shapes->missing().begin(), g_->shapes->missing().end()};
}

bool SheetWriter::finish() {
  if (page_open_) end_page();
  if (page_set_ && failed()) page_set_->abandon();
  if (page_set_ && !failed()) {
    // Every page is whole: they take the old ones' places together.
    if (!page_set_->commit()) fail(page_list_name(output_, options_.format) + ": " + std::strerror(errno));
    removed_pages_ = page_set_->removed();
  }
  if (options_.format == Format::pdf && g_->surface != nullptr) {
    const cairo_status_t s = g_->release();
    if (s != CAIRO_STATUS_SUCCESS) fail(output_ + ": " + cairo_status_to_string(s));
    close_file();
  }
  return !failed();
}

}  // namespace maillist::sheets
