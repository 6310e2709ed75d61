// A form letter's text: UTF-8, with the record's fields named in braces
// ("Dear {first_name},"), "{{" and "}}" for a brace.  A blank line ends a
// paragraph; the lines of a paragraph are one text, filled at the page's
// width.  A line that begins with two blanks (or a tab), and a date line
// ("{date}" alone), is a line of its own, kept as written.  This is plain
// text work, with no drawing library under it, so that it can be fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace maillist::sheets {

enum class LetterField { company, name, street, city_state_zip, phone, first_name, last_name, date };
inline constexpr std::size_t kLetterFields = 8;

// The name a field has in braces: "company", ..., "date".
std::string_view letter_field_name(LetterField field);

inline constexpr std::size_t kMostLetterBytes = std::size_t{1} << 20;  // 1 MiB

// A piece of a line: text as written, or a field to fill in.
struct LetterPiece {
  bool is_field = false;
  LetterField field = LetterField::company;
  std::string text;  // when !is_field
};

// A line of the output: a paragraph's filled text (its lines joined by a
// blank), or a line kept as written.
struct LetterRun {
  bool kept = false;
  std::vector<LetterPiece> pieces;
};

struct LetterParagraph {
  std::vector<LetterRun> runs;
};

struct LetterTemplate {
  std::vector<LetterParagraph> paragraphs;
};

struct [[nodiscard]] LetterParse {
  bool ok = false;
  LetterTemplate letter;
  std::string message;  // "NAME:LINE:COLUMN: ..." or "NAME: ...", when !ok
};

// The letter in `text`, named `name` in the messages.  A letter that is
// empty, over 1 MiB, not UTF-8 text, or holds an unknown field, an unclosed
// brace or a lone "}" is refused.
LetterParse parse_letter(std::string_view text, std::string_view name);

// The letter file at `path`, read to 1 MiB and a byte at the most.
LetterParse read_letter(const std::string& path);

// What each field is for one record, in UTF-8.
using LetterValues = std::array<std::string, kLetterFields>;

// A record's fields (code page 437, trailing blanks left out); the Name's
// first and last words; `date` as given.
LetterValues letter_values(std::span<const std::uint8_t> record, std::string_view date);

// The letter for one record: its paragraphs, each a list of runs of text.
struct FilledRun {
  bool kept = false;
  bool same_in_every_letter = false;  // it names no field of the record
  std::string text;
};
using FilledParagraph = std::vector<FilledRun>;

std::vector<FilledParagraph> fill_letter(const LetterTemplate& letter, const LetterValues& values);

}  // namespace maillist::sheets
