// Label sheet templates: the paper, the label's shape, size and corner, the
// text margin, and the grid (or grids) of labels on a sheet.  Lengths are in
// points (1/72 in), measured from the top-left corner of the paper.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace maillist::sheets {

inline constexpr double kPointsPerInch = 72.0;
inline constexpr double kPointsPerMm = 72.0 / 25.4;

// Text stands 0.1 in from the label's left and right edges on every built-in
// template, and on a template file that gives no margin.
inline constexpr double kDefaultMargin = 0.1 * kPointsPerInch;

// One grid of labels: nx across, ny down, the first at (x0, y0), the next
// one dx to the right and dy further down.
struct Layout {
  int nx = 0;
  int ny = 0;
  double x0 = 0;
  double y0 = 0;
  double dx = 0;
  double dy = 0;
};

// A round label is a circle; a CD label a ring round its hole, cut straight
// at the sides on the smaller business-card discs.
enum class Shape { rectangle, round, ellipse, cd };

struct SheetTemplate {
  std::string name;
  std::string description;  // what the maker calls the product: "Address Labels"
  std::string paper;        // "Letter", "A4", ... as people call it
  double paper_width = 0;
  double paper_height = 0;
  Shape shape = Shape::rectangle;
  // The box round the label: the rectangle itself, the circle's or the
  // ellipse's, the CD's (narrower than the disc when its sides are cut).
  double label_width = 0;
  double label_height = 0;
  double round = 0;   // corner radius of a rectangle
  double radius = 0;  // of a CD's disc
  double hole = 0;    // radius of a CD's hole
  double margin = 0;  // text keeps this far from the label's edges
  std::vector<Layout> layouts;
};

// The top-left corner of one label on the sheet.
struct Position {
  double x = 0;
  double y = 0;
};

// The templates the program knows by name, the Letter ones first; one is
// found by any way of writing its name ("avery-5160", "Avery 5160").
std::vector<SheetTemplate> builtin_templates();
std::optional<SheetTemplate> find_builtin(std::string_view name);

// "avery-5160, avery-5163, ..." on one line, for a usage message.
std::string builtin_names();

// A product's name as the program writes it: "Avery 5160".
inline std::string product_name(std::string_view brand, std::string_view part) {
  return brand.empty() ? std::string(part) : std::string(brand) + " " + std::string(part);
}

// Whether `name` names the product `brand` `part` in one of the ways people
// write it: "Avery 5160", "avery-5160", "AVERY 5160" (case, and a blank or
// a hyphen between the two, do not matter).
bool names_product(std::string_view name, std::string_view brand, std::string_view part);

// Lengths as the paper's country measures them: inches on Letter and Legal
// and the other American sizes, millimetres elsewhere ("2.625 x 1 in").
bool measured_in_inches(const SheetTemplate& t);
std::string length_text(double points, bool inches);
std::string pair_text(double a, double b, bool inches);

// The label's size and shape, for a listing: "2.625 x 1 in",
// "1.5 in round", "2 x 1 in ellipse", "117.4 mm CD".
std::string label_size_text(const SheetTemplate& t);

// How far a label may lie past the paper's edge and still be one of the
// sheet's: the gLabels library has sheets up to 3 mm too large, from
// rounding; a label further off is no label of a real sheet.
inline constexpr double kOffPaper = 4 * kPointsPerMm;

// Every label of a sheet, numbered from 1 row by row: left to right along the
// top row, then the next row down (grids of one template file merged); the
// labels off the paper left out.
std::vector<Position> positions(const SheetTemplate& t);

// The built-in template for the paper of the user's locale (LC_PAPER):
// avery-5160 where it is Letter, avery-l7160 elsewhere (A4, as in the C locale).
SheetTemplate default_template_for_paper_height_mm(int height_mm);
int locale_paper_height_mm();

// One Template element of a template file: a product with its geometry, or
// another name (equiv) for a part of the same brand.
struct TemplateEntry {
  std::string brand;
  std::string part;
  std::string equiv;  // the part this one is another name for, or empty
  std::string description;
  std::string file;
  long line = 0;
  SheetTemplate sheet;  // its own geometry, when it has one and it is good
  std::string fault;    // "FILE:LINE: Element: what is wrong", when it is not good

  [[nodiscard]] std::string name() const { return product_name(brand, part); }
};

// The outcome of reading a template file: read; unreadable (missing, no
// plain file, a read error); malformed (not XML, too large, entities); or
// XML without templates (the paper sizes and vendors of a template folder).
enum class TemplateFileOutcome { loaded, unreadable, malformed, no_templates };

struct [[nodiscard]] TemplateFileResult {
  TemplateFileOutcome outcome = TemplateFileOutcome::malformed;
  std::vector<TemplateEntry> entries;  // in file order
  std::string message;                 // "FILE:LINE: what is wrong" when not loaded
};

// The most a template file may hold, counted after decompression: the
// largest file of the gLabels library is under 100 KB, a project with
// pictures in it a few megabytes.
inline constexpr std::size_t kLargestTemplateFile = std::size_t{16} << 20;

// Reads every Template of a gLabels template file (gzipped or not), or the
// one in a gLabels project (.glabels).  Only a plain file is read: never a
// device, a FIFO or a folder.
TemplateFileResult read_template_file(const std::string& path);

// The same from the file's bytes, decompressed; `name` stands for the file
// in the messages.
TemplateFileResult read_template_text(std::string_view text, const std::string& name);

}  // namespace maillist::sheets
