// The built-in templates, the numbering of positions on a sheet, the ways
// a product is named and measured, and the choice of a default from the
// locale's paper.
#include "sheets/template.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/interchange/text_encoding.h"

namespace maillist::sheets {
namespace {

constexpr double in(double inches) { return inches * kPointsPerInch; }
constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }

// A built-in rectangle of address labels: 0.1 in margins, one grid.
SheetTemplate builtin(const char* name, const char* description, const char* paper, double paper_width,
                      double paper_height, double width, double height, Layout layout) {
  return {.name = name,
          .description = description,
          .paper = paper,
          .paper_width = paper_width,
          .paper_height = paper_height,
          .label_width = width,
          .label_height = height,
          .margin = kDefaultMargin,
          .layouts = {layout}};
}

}  // namespace

std::vector<SheetTemplate> builtin_templates() {
  return {
      builtin("avery-5160", "Address Labels", "Letter", in(8.5), in(11), in(2.625), in(1),
              {3, 10, in(0.1875), in(0.5), in(2.75), in(1)}),
      builtin("avery-5163", "Shipping Labels", "Letter", in(8.5), in(11), in(4), in(2),
              {2, 5, in(0.15625), in(0.5), in(4.1875), in(2)}),
      builtin("avery-l7160", "Address Labels", "A4", mm(210), mm(297), mm(63.5), mm(38.1),
              {3, 7, mm(7.2), mm(15.15), mm(66.04), mm(38.1)}),
      builtin("avery-l7163", "Address Labels", "A4", mm(210), mm(297), mm(99.1), mm(38.1),
              {2, 7, mm(4.65), mm(15.15), mm(101.6), mm(38.1)}),
  };
}

bool names_product(std::string_view name, std::string_view brand, std::string_view part) {
  const std::string n = ascii_lowered(name);
  if (brand.empty()) return n == ascii_lowered(part);
  const std::string b = ascii_lowered(brand);
  return n.size() == b.size() + 1 + part.size() && n.compare(0, b.size(), b) == 0 &&
         (n[b.size()] == ' ' || n[b.size()] == '-') && n.compare(b.size() + 1, std::string::npos, ascii_lowered(part)) == 0;
}

bool measured_in_inches(const SheetTemplate& t) {
  return t.paper == "Letter" || t.paper == "Legal" || t.paper == "Executive" || t.paper == "#10 Envelope" ||
         t.paper == "Monarch Envelope";
}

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

std::string label_size_text(const SheetTemplate& t) {
  const bool inches = measured_in_inches(t);
  switch (t.shape) {
    case Shape::rectangle:
      return pair_text(t.label_width, t.label_height, inches);
    case Shape::round:
      return length_text(t.label_width, inches) + " round";
    case Shape::ellipse:
      return pair_text(t.label_width, t.label_height, inches) + " ellipse";
    case Shape::cd: {
      std::string text = length_text(2 * t.radius, inches) + " CD";
      if (t.label_width < 2 * t.radius || t.label_height < 2 * t.radius) {
        text += " cut to " + pair_text(t.label_width, t.label_height, inches);
      }
      return text;
    }
  }
  return {};
}

std::optional<SheetTemplate> find_builtin(std::string_view name) {
  for (const SheetTemplate& t : builtin_templates()) {
    // "avery-5160" is brand "avery", part "5160".
    const std::string_view n = t.name;
    const std::size_t dash = n.find('-');
    if (names_product(name, n.substr(0, dash), n.substr(dash + 1))) return t;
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

std::vector<Position> positions(const SheetTemplate& t) {
  std::vector<Position> all;
  for (const Layout& l : t.layouts) {
    for (int row = 0; row < l.ny; ++row) {
      for (int col = 0; col < l.nx; ++col) {
        const Position p{l.x0 + col * l.dx, l.y0 + row * l.dy};
        if (p.x >= -kOffPaper && p.y >= -kOffPaper && p.x + t.label_width <= t.paper_width + kOffPaper &&
            p.y + t.label_height <= t.paper_height + kOffPaper) {
          all.push_back(p);
        }
      }
    }
  }
  // Grids of a template file may interleave; a row is the labels whose tops
  // stand level (to a hundredth of a point).
  std::stable_sort(all.begin(), all.end(), [](const Position& a, const Position& b) {
    const auto ya = std::llround(a.y * 100);
    const auto yb = std::llround(b.y * 100);
    return ya != yb ? ya < yb : a.x < b.x;
  });
  // A file may define the same grid twice: a place on the sheet is one
  // label however often it is given.
  const auto same = [](const Position& a, const Position& b) {
    return std::llround(a.y * 100) == std::llround(b.y * 100) && std::llround(a.x * 100) == std::llround(b.x * 100);
  };
  all.erase(std::unique(all.begin(), all.end(), same), all.end());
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
