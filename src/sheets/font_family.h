// Which font family a name gives.  fontconfig answers every name with some
// family: one that is not installed gets a stand-in, which the user should
// hear about before a run of labels comes out in it.
#pragma once

#include <pango/pango.h>

#include <string>

namespace maillist::sheets {

struct FontFamily {
  std::string drawn;   // the family the text would be drawn in
  bool found = false;  // whether that is the family asked for (or a generic name's choice)
};

// The family Pango draws `family` in, as fontconfig chooses it.
FontFamily font_family(const std::string& family);

// A font description of the family named, and nothing else: the name is
// taken whole, whatever words it holds (freed by the caller).
PangoFontDescription* family_description(const std::string& family);

}  // namespace maillist::sheets
