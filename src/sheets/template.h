// Label sheet templates: the paper, the label's size and corner, the text
// margin, and the grid (or grids) of labels on a sheet.  Lengths are in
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

struct SheetTemplate {
  std::string name;
  std::string paper;  // "Letter", "A4", ... as people call it
  double paper_width = 0;
  double paper_height = 0;
  double label_width = 0;
  double label_height = 0;
  double round = 0;   // corner radius of the label
  double margin = 0;  // text keeps this far from the label's left and right edges
  std::vector<Layout> layouts;
};

// The top-left corner of one label on the sheet.
struct Position {
  double x = 0;
  double y = 0;
};

// The templates the program knows by name, the Letter ones first.
std::vector<SheetTemplate> builtin_templates();
std::optional<SheetTemplate> find_builtin(std::string_view name);

// "avery-5160", "avery-5163", ... on one line, for a usage message.
std::string builtin_names();

// One line a template with its geometry, for --list-templates.
std::string describe(const SheetTemplate& t);

// Every label of a sheet, numbered from 1 row by row: left to right along the
// top row, then the next row down (grids of one template file merged).
std::vector<Position> positions(const SheetTemplate& t);

// The built-in template for the paper of the user's locale (LC_PAPER):
// avery-5160 where it is Letter, avery-l7160 elsewhere (A4, as in the C locale).
SheetTemplate default_template_for_paper_height_mm(int height_mm);
int locale_paper_height_mm();

// The outcome of reading a template file.
enum class TemplateFileOutcome { loaded, unreadable, malformed };

struct [[nodiscard]] TemplateFileResult {
  TemplateFileOutcome outcome = TemplateFileOutcome::malformed;
  SheetTemplate sheet;
  std::string message;  // "FILE:LINE: Element: what is wrong" when not loaded
};

// Reads the first Template of a gLabels XML template file.
TemplateFileResult load_template_file(const std::string& path);

}  // namespace maillist::sheets
