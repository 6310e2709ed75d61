// vCards out and in.  Out: one vCard 3.0 per record, values escaped, lines
// folded at 75 octets (never inside a UTF-8 sequence) and ended with CR LF.
// In: versions 2.1, 3.0 and 4.0, lines unfolded, QUOTED-PRINTABLE and
// CHARSET decoded, any number of cards in one file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/interchange.h"

namespace maillist {

// Appends the card of one record, whose texts are UTF-8.  False when the
// City-State-Zip line could not be parsed (it then goes into LABEL).
bool append_vcard(std::string& out, const FieldTexts& utf8);

// Appends one content line, folded and ended with CR LF.
void append_folded(std::string& out, std::string_view line);

// A value escaped as vCard 3.0 text: \ , ; and newline.
std::string escape_vcard(std::string_view text);

// What one card gives the import, as UTF-8 text.
struct VcardEntry {
  long line = 0;  // the line of its BEGIN:VCARD
  FieldTexts fields;
  // A value that was not valid in its charset: which field, and where.
  bool bad_text = false;
  std::size_t bad_field = 0;
  std::string bad_charset;
};

struct VcardFile {
  std::vector<VcardEntry> cards;
  bool ok = true;
  long unterminated_line = 0;  // a BEGIN:VCARD without its END:VCARD
};

// Reads every card of a file.  Values without a CHARSET parameter are in
// `default_charset` (as iconv names it; "UTF-8" or empty for no change).
VcardFile read_vcards(std::string_view text, const std::string& default_charset);

// True when the text (after any BOM and blank lines) begins with BEGIN:VCARD.
bool looks_like_vcard(std::string_view text);

}  // namespace maillist
