// Form letters rendered with cairo and Pango to PDF: one letter a record,
// each from a page of its own.  The first page carries the sender and the
// record's address where a window envelope shows it, then the text; the
// text runs on to further pages as it needs, 1 in from their top.  Pages
// have 1 in margins at the sides and nothing in the bottom 0.5 in.  A page
// is written out as soon as it is full, so memory does not grow with the
// letters.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/io.h"
#include "core/store/whole_output.h"
#include "sheets/envelope.h"
#include "sheets/letter_template.h"

namespace maillist::sheets {

enum class Window { us_10, din_b, din_a, none };

// "us-10", "din-b", "din-a", "none".
std::optional<Window> find_window(std::string_view name);

// Where the parts of a first page go, in points from the page's top left.
struct LetterGeometry {
  Box address;           // the address block, shrunk to fit; for `none` its width and top alone bind
  Box sender;            // the return address
  bool sender_one_line;  // the sender's lines as one line of small type (DIN's remark zone)
  double body_top;       // where the text starts; for `none`, 0.5 in below the block
};

LetterGeometry letter_geometry(Window window, double paper_width, double paper_height);

inline constexpr double kLetterMargin = 72;         // at the sides, and the top of further pages
inline constexpr double kLetterBottom = 36;         // kept clear at the bottom
inline constexpr double kRemarkScale = 0.7;         // the small type of the remark zone

struct LetterOptions {
  Window window = Window::us_10;
  double paper_width = 612;
  double paper_height = 792;
  std::string font = "DejaVu Sans";
  double size = 11;  // points, of the address and the text
  std::vector<std::string> return_address;
  std::string title;  // PDF metadata
  std::string creator;
};

class LetterWriter {
 public:
  // `output` is the PDF file ("-" for standard output), written whole or
  // not at all (core/whole_output.h) through `io`: failed() tells whether
  // it could be opened.
  LetterWriter(LetterOptions options, std::string output, Io& io);
  // The PDF handed to `sink` piece by piece instead (a print job); `name`
  // is what the messages call it.
  using Sink = std::function<bool(const unsigned char* data, std::size_t length)>;
  LetterWriter(LetterOptions options, Sink sink, std::string name, Io& io);
  ~LetterWriter();
  LetterWriter(const LetterWriter&) = delete;
  LetterWriter& operator=(const LetterWriter&) = delete;

  // One letter: the address block's lines (UTF-8) and the text.
  void add(const std::vector<std::string>& address, const std::vector<FilledParagraph>& text);

  // Writes out the last page and closes the output.  False on any failure.
  [[nodiscard]] bool finish();
  // Gives up the file being written: it keeps what it held.
  void abandon();
  // An ending signal that came while a fresh file was written, or 0 (see WholeOutput).
  [[nodiscard]] int interrupted() const { return file_.interrupted(); }

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  int pages() const { return pages_; }

 private:
  struct Graphics;
  void begin_page();
  void end_page();
  // Draws the lines from (x, y) at `scale`; returns the block's height.
  double draw_block(const std::vector<std::string>& lines, double x, double y, double scale);
  // The scale at which the lines fit in width x height (never above 1).
  double fit_scale(const std::vector<std::string>& lines, double width, double height);
  void fail(std::string message);
  bool write_bytes(const unsigned char* data, unsigned int length);

  LetterOptions options_;
  LetterGeometry geometry_;
  std::string output_;
  std::unique_ptr<Graphics> g_;
  WholeOutput file_;
  Sink sink_;
  bool to_stdout_ = false;
  bool file_open_ = false;
  bool page_open_ = false;
  int pages_ = 0;
  std::string error_;
};

}  // namespace maillist::sheets
