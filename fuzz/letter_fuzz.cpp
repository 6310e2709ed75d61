// The fuzz target of the letter reader: the input is a letter's text, read
// as `maillist letters` reads one and filled in for a record with every
// field set.  Besides what the sanitizers catch, it checks what must hold
// for whatever the input:
//   - a letter refused has a message that names it;
//   - a letter read has a paragraph, and no paragraph without a run;
//   - the letter filled in is UTF-8 and holds no brace the text did not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/record/record.h"
#include "sheets/letter_template.h"

namespace {

using namespace maillist::sheets;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "letter_fuzz: %s\n", what);
  std::abort();
}

bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c >= 0x80 && c < 0xC2) return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LetterParse p = parse_letter(text, "fuzz.txt");
  if (!p.ok) {
    check(p.message.rfind("fuzz.txt:", 0) == 0, "a message that does not name the letter");
    return 0;
  }
  check(!p.letter.paragraphs.empty(), "a letter read without a paragraph");
  const char* texts[5] = {"Caf\x82 Co", "Ann de Lee", "1 Main St", "Springfield, IL 62701", "5551234567"};
  const auto record = maillist::format_record(texts);
  const LetterValues values = letter_values(record, "January 4, 2027");
  const std::size_t braces = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
  for (const FilledParagraph& para : fill_letter(p.letter, values)) {
    check(!para.empty(), "a paragraph without a run");
    for (const FilledRun& run : para) {
      check(utf8(run.text), "a filled run that is not UTF-8");
      check(static_cast<std::size_t>(std::count(run.text.begin(), run.text.end(), '{')) <= braces / 2,
            "a brace that the letter did not write");
    }
  }
  return 0;
}
