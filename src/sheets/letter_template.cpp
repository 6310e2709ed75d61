// The letter's text read line by line: each line checked and cut into text
// and fields at once, then the lines gathered into paragraphs.  Columns in
// the messages count characters from 1, as an editor shows them.
#include "sheets/letter_template.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "core/record/cp437.h"
#include "core/record/record.h"

namespace maillist::sheets {
namespace {

// Indexed by LetterField, so the order must match the enum: read_line turns the index of a
// matching name into the field by a cast, and letter_field_name goes the other way.
constexpr std::array<std::string_view, kLetterFields> kFieldNames = {
    "company", "name", "street", "city_state_zip", "phone", "first_name", "last_name", "date"};

// The same order as the first five LetterField values, which lets letter_values store field k at
// values[k]. The other three values are not fields of the record and are worked out there.
constexpr std::array<FieldId, 5> kRecordFields = {FieldId::company, FieldId::name, FieldId::street,
                                                  FieldId::city_state_zip, FieldId::phone};

// The length of the UTF-8 sequence at `s` (a well-formed one, no surrogate,
// at most U+10FFFF), or 0 when it is none.
std::size_t sequence_length(std::string_view s) {
  // Byte 0 is read without a bounds check, so `s` must not be empty.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // A sequence cut off by the end of the text fails here, before its missing byte is read.
  const auto tail = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  // What is left is a continuation byte with no lead (80 to BF), or C0, C1 and F5 to FF, which
  // never occur in UTF-8.
  return 0;
}

// A control character that has no place in a letter's text.
bool control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F;
}

std::string where(std::string_view name, std::size_t line, std::size_t column) {
  return std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

// The first place where `text` stops being UTF-8 text, as a message, or
// an empty one.
std::string not_text(std::string_view text, std::string_view name) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = sequence_length(text.substr(i));
    // The length is tested first in effect: a zero length would otherwise leave the loop standing
    // still. NUL is named apart from the other control characters in the message.
    if (n == 0 || c == 0 || control(c)) {
      return std::string(name) + ": not UTF-8 text (" +
             (c == 0 ? "a NUL byte" : n == 0 ? "an invalid byte" : "a control character") + " at line " +
             std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      // A character of several bytes moves the column by one and the index by n, so after "é" (two
      // bytes) the column is 2 and the index 2 further on.
      ++column;
    }
    i += n;
  }
  return {};
}

std::size_t characters(std::string_view s) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes, which equals the number of characters
  // because parse_letter has already run not_text over the whole text.
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Cuts a line of UTF-8 text into text and fields; false with the message
// set on a fault.
bool read_line(std::string_view line, std::string_view name, std::size_t number, std::vector<LetterPiece>& pieces,
               std::string& message) {
  std::string text;
  const auto flush = [&] {
    // The field given for a text piece is only a filler; is_field is false, so fill_letter does
    // not look at it.
    if (!text.empty()) pieces.push_back({false, LetterField::company, std::move(text)});
    text.clear();
  };
  // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all 80 or above
  // and cannot be mistaken for a brace.
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    const bool doubled = i + 1 < line.size() && line[i + 1] == c;
    // Doubled braces are taken before single ones, from the left. "{{{name}}}" gives the text "{",
    // then the field name, closed by the first "}", then the text "}".
    if ((c == '{' || c == '}') && doubled) {
      text += c;
      i += 2;
      continue;
    }
    if (c == '}') {
      message = where(name, number, characters(line.substr(0, i)) + 1) + "lone \"}\" (\"}}\" writes a brace)";
      return false;
    }
    if (c != '{') {
      text += c;
      ++i;
      continue;
    }
    // A second "{" before any "}" counts as unclosed, and so does the end of the line: a field
    // cannot run over two lines.
    const std::size_t close = line.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || line[close] == '{') {
      message = where(name, number, characters(line.substr(0, i)) + 1) + "unclosed brace";
      return false;
    }
    const std::string_view word = line.substr(i + 1, close - i - 1);
    std::size_t k = 0;
    while (k < kFieldNames.size() && kFieldNames[k] != word) ++k;
    // The match is exact, so "{}", "{Name}" and "{ name }" are all unknown fields.
    if (k == kFieldNames.size()) {
      // A long name is shown cut short, at a character's end.
      std::size_t shown = std::min<std::size_t>(word.size(), 64);
      while (shown < word.size() && (static_cast<unsigned char>(word[shown]) & 0xC0) == 0x80) --shown;
      message = where(name, number, characters(line.substr(0, i)) + 1) + "unknown field \"" +
                std::string(word.substr(0, shown)) + (shown < word.size() ? "..." : "") + "\"";
      return false;
    }
    // Text gathered so far goes in ahead of the field, to keep the pieces in the order of the
    // line.
    flush();
    pieces.push_back({true, static_cast<LetterField>(k), {}});
    i = close + 1;
  }
  flush();
  return true;
}

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\f") == std::string_view::npos; }

// One leading blank is not enough; such a line is joined to its paragraph and loses the blank.
bool is_kept_line(std::string_view line) { return line.starts_with("  ") || line.starts_with('\t'); }

// The line without the blanks at its ends.
std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\f");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\f") + 1 - first);
}

}  // namespace

std::string_view letter_field_name(LetterField field) { return kFieldNames[static_cast<std::size_t>(field)]; }

// Size and encoding are checked over the whole text before any line is cut, since read_line and
// the column counts rely on valid UTF-8. On a fault the letter may already hold earlier
// paragraphs; only `ok` tells that it is complete.
LetterParse parse_letter(std::string_view text, std::string_view name) {
  LetterParse result;
  if (text.size() > kMostLetterBytes) {
    result.message = std::string(name) + ": over 1 MiB; a letter may be 1 MiB at the most";
    return result;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  result.message = not_text(text, name);
  if (!result.message.empty()) return result;
  LetterTemplate& letter = result.letter;
  bool in_paragraph = false;
  bool run_open = false;  // the last run takes the next plain line
  std::size_t number = 0;
  // The bound is inclusive, so a text ending in a newline yields one last empty line, which adds
  // nothing. At the last line start becomes size + 1, and that ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<LetterPiece> pieces;
    if (!read_line(line, name, number, pieces, result.message)) return result;
    if (is_blank_line(line)) {
      in_paragraph = false;
      run_open = false;
      continue;
    }
    if (!in_paragraph) {
      letter.paragraphs.emplace_back();
      in_paragraph = true;
    }
    std::vector<LetterRun>& runs = letter.paragraphs.back().runs;
    // Compared after trimming, so a date line may be indented by a single blank and still be kept
    // on its own.
    const bool date_line = trimmed(line) == "{date}";
    if (is_kept_line(line) || date_line) {
      // Kept as written, up to its trailing blanks.
      if (!pieces.empty() && !pieces.back().is_field) {
        std::string& last = pieces.back().text;
        // When the piece is all blanks the search gives npos, and npos + 1 is 0, so the whole text
        // is erased. In "{date}  " the piece after the field empties this way and is dropped.
        last.erase(last.find_last_not_of(" \t\f") + 1);
        if (last.empty()) pieces.pop_back();
      }
      runs.push_back({true, std::move(pieces)});
      // A kept line closes the running text: a plain line after it starts a new run in the same
      // paragraph instead of joining the text above.
      run_open = false;
      continue;
    }
    // A plain line: its words join the paragraph's text.
    if (!pieces.empty() && !pieces.front().is_field) {
      std::string& first = pieces.front().text;
      // Only the outer ends of the line are trimmed; blanks beside a field inside it stay. A piece
      // left empty here does no harm, as it adds nothing when filled in.
      first.erase(0, first.find_first_not_of(" \t\f"));
    }
    if (!pieces.empty() && !pieces.back().is_field) {
      std::string& last = pieces.back().text;
      last.erase(last.find_last_not_of(" \t\f") + 1);
    }
    if (!run_open) {
      runs.push_back({false, {}});
      run_open = true;
    } else {
      // The lines were trimmed, so this blank is the only thing between them: "Dear" and "friend"
      // on two lines become "Dear friend".
      runs.back().pieces.push_back({false, LetterField::company, " "});
    }
    for (LetterPiece& p : pieces) runs.back().pieces.push_back(std::move(p));
  }
  // Reached by an empty text and by one of blank lines alone, since neither opens a paragraph.
  if (letter.paragraphs.empty()) {
    result.message = std::string(name) + ": the letter is empty";
    return result;
  }
  result.ok = true;
  return result;
}

LetterParse read_letter(const std::string& path) {
  LetterParse result;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    result.message = path + ": " + std::strerror(errno);
    return result;
  }
  // One byte past the bound tells a letter too large without reading it all.
  std::string text;
  char buf[65536];
  std::size_t n = 0;
  while (text.size() <= kMostLetterBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(f);
  if (failed) {
    result.message = path + ": " + std::strerror(error);
    return result;
  }
  return parse_letter(text, path);
}

LetterValues letter_values(std::span<const std::uint8_t> record, std::string_view date) {
  LetterValues values;
  for (std::size_t k = 0; k < kRecordFields.size(); ++k) {
    const Field& f = field(kRecordFields[k]);
    std::size_t begin = static_cast<std::size_t>(f.offset);
    // A record that ends before or inside the field gives an empty or shorter value instead of a
    // read past its end.
    std::size_t end = std::min(record.size(), begin + static_cast<std::size_t>(f.width));
    while (end > begin && is_blank_byte(record[end - 1])) --end;
    for (std::size_t i = begin; i < end; ++i) append_utf8(values[k], cp437_to_unicode(record[i]));
  }
  const std::string& name = values[static_cast<std::size_t>(LetterField::name)];
  const std::size_t first_start = name.find_first_not_of(' ');
  // A blank name leaves both first_name and last_name empty.
  if (first_start != std::string::npos) {
    const std::size_t first_end = name.find(' ', first_start);
    // For a single word first_end is npos, and the overlong count makes substr take the rest of
    // the name.
    values[static_cast<std::size_t>(LetterField::first_name)] = name.substr(first_start, first_end - first_start);
    // The last word starts after the last blank, or at 0 when there is none. "Ann B Lee" gives
    // "Ann" and "Lee"; "Ann" alone is both first and last name.
    const std::size_t last_start = name.rfind(' ') == std::string::npos ? 0 : name.rfind(' ') + 1;
    values[static_cast<std::size_t>(LetterField::last_name)] = name.substr(last_start);
  }
  values[static_cast<std::size_t>(LetterField::date)] = std::string(date);
  return values;
}

// Paragraphs and runs come out one for one with the template's. Values are put in as they are and
// not parsed again, so a brace in a record prints as a brace.
std::vector<FilledParagraph> fill_letter(const LetterTemplate& letter, const LetterValues& values) {
  std::vector<FilledParagraph> out;
  out.reserve(letter.paragraphs.size());
  for (const LetterParagraph& p : letter.paragraphs) {
    FilledParagraph& filled = out.emplace_back();
    for (const LetterRun& run : p.runs) {
      FilledRun& r = filled.emplace_back();
      r.kept = run.kept;
      // The date counts as the same because it is given by the caller and not taken from the
      // record. One field of the record is enough to make the whole run differ.
      r.same_in_every_letter = std::all_of(run.pieces.begin(), run.pieces.end(), [](const LetterPiece& piece) {
        return !piece.is_field || piece.field == LetterField::date;
      });
      for (const LetterPiece& piece : run.pieces)
        r.text += piece.is_field ? values[static_cast<std::size_t>(piece.field)] : piece.text;
    }
  }
  return out;
}

}  // namespace maillist::sheets
