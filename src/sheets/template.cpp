// The built-in templates, the numbering of positions on a sheet, and the
// choice of a default from the locale's paper.
#include "sheets/template.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace maillist::sheets {
namespace {

constexpr double in(double inches) { return inches * kPointsPerInch; }
constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }

}  // namespace

std::vector<SheetTemplate> builtin_templates() {
  return {
      {"avery-5160",
       "Letter",
       in(8.5),
       in(11),
       in(2.625),
       in(1),
       0,
       kDefaultMargin,
       {{3, 10, in(0.1875), in(0.5), in(2.75), in(1)}}},
      {"avery-5163",
       "Letter",
       in(8.5),
       in(11),
       in(4),
       in(2),
       0,
       kDefaultMargin,
       {{2, 5, in(0.15625), in(0.5), in(4.1875), in(2)}}},
      {"avery-l7160",
       "A4",
       mm(210),
       mm(297),
       mm(63.5),
       mm(38.1),
       0,
       kDefaultMargin,
       {{3, 7, mm(7.2), mm(15.15), mm(66.04), mm(38.1)}}},
      {"avery-l7163",
       "A4",
       mm(210),
       mm(297),
       mm(99.1),
       mm(38.1),
       0,
       kDefaultMargin,
       {{2, 7, mm(4.65), mm(15.15), mm(101.6), mm(38.1)}}},
  };
}

namespace {

// A length in the unit the paper is usually measured in: inches for Letter
// and the other American sizes, millimetres elsewhere.
std::string length_text(double points, bool inches) {
  // to_chars, not printf: the decimal point whatever LC_NUMERIC says.
  const double value =
      inches ? std::round(points / kPointsPerInch * 100000) / 100000 : std::round(points / kPointsPerMm * 100) / 100;
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end) + (inches ? " in" : " mm");
}

std::string pair_text(double a, double b, bool inches) {
  std::string first = length_text(a, inches);
  first.resize(first.size() - 3);  // "2.625 x 1 in", the unit once
  return first + " x " + length_text(b, inches);
}

}  // namespace

std::optional<SheetTemplate> find_builtin(std::string_view name) {
  for (const SheetTemplate& t : builtin_templates()) {
    if (t.name == name) return t;
  }
  return std::nullopt;
}

std::string builtin_names() {
  std::string names;
  for (const SheetTemplate& t : builtin_templates()) {
    if (!names.empty()) names += ", ";
    names += t.name;
  }
  return names;
}

std::string describe(const SheetTemplate& t) {
  const bool inches = t.paper == "Letter" || t.paper == "Legal";
  std::string line = t.name + ": " + t.paper + " " + pair_text(t.paper_width, t.paper_height, inches);
  for (const Layout& l : t.layouts) {
    line += ", " + std::to_string(l.nx) + " x " + std::to_string(l.ny) + " labels of " +
            pair_text(t.label_width, t.label_height, inches) + ", top " + length_text(l.y0, inches) + ", left " +
            length_text(l.x0, inches) + ", pitch " + pair_text(l.dx, l.dy, inches);
  }
  return line;
}

std::vector<Position> positions(const SheetTemplate& t) {
  std::vector<Position> all;
  for (const Layout& l : t.layouts) {
    for (int row = 0; row < l.ny; ++row) {
      for (int col = 0; col < l.nx; ++col) all.push_back({l.x0 + col * l.dx, l.y0 + row * l.dy});
    }
  }
  // Grids of a template file may interleave; a row is the labels whose tops
  // stand level (to a hundredth of a point).
  std::stable_sort(all.begin(), all.end(), [](const Position& a, const Position& b) {
    const auto ya = std::llround(a.y * 100);
    const auto yb = std::llround(b.y * 100);
    return ya != yb ? ya < yb : a.x < b.x;
  });
  return all;
}

SheetTemplate default_template_for_paper_height_mm(int height_mm) {
  // Letter is 279 mm high (11 in); Legal (356 mm) is American too, and
  // takes Letter stock cut the same across.
  const bool american = height_mm == 279 || height_mm == 356;
  return *find_builtin(american ? "avery-5160" : "avery-l7160");
}

int locale_paper_height_mm() {
  // A locale object of its own, so the program's locale stays as it is.
  locale_t loc = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return 297;
  // glibc hands the number back in the pointer itself.
  const auto height = static_cast<int>(reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
  freelocale(loc);
  return height;
}

}  // namespace maillist::sheets
