// Asking Pango (and through it fontconfig) which family it would draw in.
#include "sheets/font_family.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace maillist::sheets {
namespace {

// The name as fontconfig compares family names: case and blanks ignored.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names that stand for a kind of font, not a family: whichever family
// fontconfig gives for them is the one meant.
bool generic(std::string_view name) {
  constexpr std::array<std::string_view, 10> kGeneric = {"sans",    "sans-serif", "serif", "monospace", "mono",
                                                         "cursive", "fantasy",    "system-ui", "emoji", "math"};
  const std::string f = folded(name);
  return std::find(kGeneric.begin(), kGeneric.end(), f) != kGeneric.end();
}

}  // namespace

PangoFontDescription* family_description(const std::string& family) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  return desc;
}

FontFamily font_family(const std::string& family) {
  FontFamily result;
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  // The name is a family's whole name: "Nimbus Roman", whose last word a
  // font description string would take for a style.
  PangoFontDescription* desc = family_description(family);
  const std::string& wanted = family;
  if (PangoFont* font = pango_font_map_load_font(map, context, desc)) {
    PangoFontDescription* got = pango_font_describe(font);
    if (const char* name = pango_font_description_get_family(got)) result.drawn = name;
    pango_font_description_free(got);
    g_object_unref(font);
  }
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
  result.found = !result.drawn.empty() && (generic(wanted) || folded(result.drawn) == folded(wanted));
  return result;
}

}  // namespace maillist::sheets
