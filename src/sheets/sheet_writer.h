// Label sheets rendered page by page to PDF, PNG or SVG.  Each label is laid
// out once at the chosen size; when its widest line is too wide (or its lines
// too many) for the label, the drawing is scaled down, to 6 pt at the least;
// only then is the Company left out, when the lines are still too many, and
// the lines still too wide ellipsized.  A page is
// written out as soon as it is full, so memory does not grow with the pages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/file_set.h"
#include "core/store/io.h"
#include "core/store/whole_output.h"
#include "sheets/envelope.h"
#include "sheets/label_lines.h"
#include "sheets/template.h"
#include "sheets/text_fit.h"

namespace maillist::sheets {

enum class Format { pdf, png, svg };

inline constexpr double kSmallestSize = 6.0;  // points

struct SheetOptions {
  SheetTemplate sheet;
  Format format = Format::pdf;
  double dpi = 300;      // PNG pixels per inch
  int first = 1;         // position on the first sheet, from 1
  int copies = 1;        // labels of each record
  bool outline = false;  // draw every label's border
  std::string font = "DejaVu Sans";
  double size = 10;  // points, before any shrinking
  bool keep_blank_lines = false;
  std::string title;  // PDF metadata
  std::string creator;
  // An envelope instead of a sheet (`sheet` is then its envelope_sheet):
  // the address goes where the envelope has it, and the sender's lines
  // (UTF-8) on every page.
  std::optional<EnvelopeSize> envelope;
  std::vector<std::string> return_address;
};

// The file a page goes to for PNG and SVG: "sheet.png" gives "sheet-1.png",
// "sheet-2.png", ...; a name without an extension gets the format's own.
std::string page_file_name(const std::string& base, int page, Format format);

// The list beside the page files that names those of the last run:
// "sheet.png" gives "sheet.png.pages", "labels" "labels.png.pages".
std::string page_list_name(const std::string& base, Format format);

class SheetWriter {
 public:
  // `output` is the PDF file ("-" for standard output), or the base name of
  // the page files.  The first file is opened here: failed() tells.  The
  // PDF is written whole or not at all (core/whole_output.h), the pages as
  // one set (core/file_set.h), through `io`.
  SheetWriter(SheetOptions options, std::string output, Io& io);
  SheetWriter(SheetOptions options, std::string output);
  // A PDF handed to `sink` as it is made (a print job), no file written;
  // `name` is what messages call it.  The sink returns false to fail the run.
  using Sink = std::function<bool(const unsigned char* data, std::size_t length)>;
  SheetWriter(SheetOptions options, Sink sink, std::string name);
  ~SheetWriter();
  SheetWriter(const SheetWriter&) = delete;
  SheetWriter& operator=(const SheetWriter&) = delete;

  // Puts the record's label (all its copies) on the sheets; returns the lines
  // that were shortened to fit.  When the lines are too many for the label
  // at the least size, the Company is left out (and returned); when the
  // Name, Street and City-State-Zip are too many even then, nothing is
  // drawn and the writer fails, unfit() telling why.
  std::vector<LineKind> add(std::span<const std::uint8_t> record);

  // Writes out the last page and closes the output.  False on any failure.
  [[nodiscard]] bool finish();

  // Gives up the file being written: it keeps what it held.
  void abandon();
  // An ending signal that came while a fresh file was written, or 0 (see WholeOutput).
  [[nodiscard]] int interrupted() const { return page_set_ ? pending_ending_signal() : file_.interrupted(); }

  // Whether the sender's address had to be shortened to fit its corner.
  [[nodiscard]] bool return_address_shortened() const { return return_address_shortened_; }

  // The characters drawn so far that no installed font has, in order: they
  // are left blank.
  [[nodiscard]] std::vector<char32_t> missing_characters() const;

  // Whether the writer failed because a record's address does not fit on a label.
  [[nodiscard]] bool unfit() const { return unfit_; }

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  int pages() const { return pages_; }
  const std::vector<std::string>& files() const { return files_; }
  // PNG and SVG: the pages of the last run beyond this one's, removed by finish().
  std::size_t removed_pages() const { return removed_pages_; }

 private:
  SheetWriter(SheetOptions options, std::string output, Io& io, Sink sink);
  struct Graphics;  // the cairo surface and the Pango layout
  void begin_page();
  void end_page();
  // Where a block of lines goes and at what scale, from the lines' widths
  // at the chosen size and their pitch.
  using Fitter = std::function<TextFit(const std::vector<double>& widths, double line_height)>;
  // How a block's lines are shaped: a record's code page 437 text word by
  // word, through the words kept; any other text (the sender's) a line at a
  // time, as one Pango layout, which orders words of both directions.
  enum class Shaping { words, layout };
  // Draws the lines where `fit_lines` puts them, from (origin_x, origin_y).
  // Returns the numbers of the lines shortened; when `whole` and some would
  // be left out, draws nothing and returns nothing.
  std::optional<std::vector<std::size_t>> draw_block(double origin_x, double origin_y,
                                                     const std::vector<std::string_view>& lines,
                                                     const Fitter& fit_lines, bool whole, Shaping shaping);
  // The lines in `box`, at `scale` of the chosen size or smaller when they
  // need it: centred up and down when `centred`, else from its top.
  Fitter box_fitter(const Box& box, double scale, bool centred) const;
  void fail(std::string message);
  bool write_bytes(const unsigned char* data, unsigned int length);
  void make_pdf_surface();
  void make_svg_surface();
  bool open_file(const std::string& path);
  bool close_file();

  PosixIo own_io_;  // when no seam is given
  SheetOptions options_;
  std::string output_;
  std::vector<Position> positions_;
  std::unique_ptr<Graphics> g_;
  WholeOutput file_;
  std::optional<FileSet> page_set_;  // PNG and SVG: the pages, put in place together
  std::size_t removed_pages_ = 0;
  bool file_open_ = false;
  bool file_is_stdout_ = false;
  Sink sink_;  // where a PDF goes instead of a file
  std::string file_path_;
  std::size_t next_ = 0;  // the position the next label takes
  bool page_open_ = false;
  int pages_ = 0;
  std::vector<std::string> files_;
  bool return_address_shortened_ = false;
  bool unfit_ = false;
  std::string error_;
};

}  // namespace maillist::sheets
