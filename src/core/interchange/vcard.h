// vCards out and in.  Out: one vCard 3.0 per record, values escaped, lines
// folded at 75 octets (never inside a UTF-8 sequence) and ended with CR LF.
// In: versions 2.1, 3.0 and 4.0, lines unfolded, QUOTED-PRINTABLE and
// CHARSET decoded, any number of cards in one file, read piece by piece.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/countries.h"
#include "core/interchange/interchange.h"

namespace maillist {

// A person's name as address books keep it apart.  A trailing Jr., Sr.,
// II, III, IV, PhD, MD or Esq. is the suffix; "Last, First" is taken as
// written; otherwise the last word is the family name.
struct PersonName {
  std::string family;
  std::string given;  // the other words, blank separated
  std::string suffix;
};
PersonName split_person_name(std::string_view name);
// The same into `into`, the words kept in `words` (both reused from call
// to call).
void split_person_name(std::string_view name, std::vector<std::string_view>& words, PersonName& into);

// Writes the cards of records, its buffers reused from card to card.
class VcardWriter {
 public:
  // Appends the card of one record, whose texts are UTF-8, with its UID
  // (none when empty).  A City-State-Zip line that ends in the name of one
  // of `countries` gives ADR its country.  False when the line could not
  // be parsed (it then goes into LABEL).
  bool append(std::string& out, const FieldTexts& utf8, std::string_view uid = {},
              const Countries* countries = nullptr);

 private:
  std::vector<std::string_view> words_;
  PersonName name_;
};

// VcardWriter's card, on its own.
bool append_vcard(std::string& out, const FieldTexts& utf8, std::string_view uid = {},
                  const Countries* countries = nullptr);

// Appends one content line, folded and ended with CR LF.
void append_folded(std::string& out, std::string_view line);
// The same for the content line written into `out` from `start` on.
void end_content_line(std::string& out, std::size_t start);

// A value escaped as vCard 3.0 text: \ , ; and newline.
std::string escape_vcard(std::string_view text);

// The cards of a file, each handed on once its END:VCARD is read.  Values
// without a CHARSET parameter are in `default_charset` (as iconv names it;
// "UTF-8" or empty for no change).
std::unique_ptr<TextRecordReader> make_vcard_reader(std::string default_charset, TextRecordReader::Sink sink);

struct VcardFile {
  std::vector<TextRecord> cards;
  TextProblem problem;
};

// Every card of a whole text.
VcardFile read_vcards(std::string_view text, const std::string& default_charset);

// True when the text (after any BOM and blank lines) begins with BEGIN:VCARD.
bool looks_like_vcard(std::string_view text);

}  // namespace maillist
