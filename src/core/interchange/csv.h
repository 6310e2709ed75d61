// Comma- and tab-separated text as RFC 4180 gives it.  The writer quotes a
// field that holds the delimiter, a quote, CR, LF, or a leading or trailing
// blank or NUL, doubles the quotes inside, and ends every row with CR LF.
// A field that a spreadsheet would run as a formula (one that begins with
// = + - @, a tab or a CR, and is no plain number or phone) is guarded with
// a leading ', as is one that begins with ' and then such a character; the
// reader, asked to, takes one such ' back off.
//
// The reader takes what spreadsheets write: quoted fields that hold line
// ends, delimiters and doubled quotes; lines ending in CR LF, LF or CR;
// blank lines, which are no rows.  A quote inside an unquoted field is
// kept as text, and so is a quote followed by anything but a delimiter or a
// line end inside a quoted one ("say "hi" now" and "a"b" are read as they
// stand); blanks around a field are data.  It parses from a row start to a
// place the caller names and tells where it stopped, so that the text can
// be read a window at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interchange/interchange.h"

namespace maillist {

// Appends one field, guarded (unless `guard` is false) and quoted when it must be.
void append_csv_field(std::string& out, std::string_view field, char delimiter, bool guard = true);

// Makes the field whose text stands at p[0, n) the field as written, in
// place: guarded (when `guard`) and quoted when it must be.  The room at p
// must hold 2 * n + 3 bytes.  Returns the end of the field.
char* finish_csv_field(char* p, std::size_t n, char delimiter, bool guard);

// True when the field must be quoted.
bool csv_needs_quotes(std::string_view field, char delimiter);

// True when a spreadsheet would take the field for a formula (or the field
// looks like a guarded one) and it is no plain number or phone: a ' goes first.
bool csv_needs_formula_guard(std::string_view field);

// The field without the ' that a guard put before it.
std::string_view csv_unguarded(std::string_view field);

// The delimiter a file uses: whichever of ',' ';' and tab occurs most often
// outside quotes on its first line that holds data, blank lines before it
// skipped (',' when none does).
char sniff_delimiter(std::string_view start);

// Whether the text holds the end of its first line that holds data, so
// that sniff_delimiter sees the whole line.
bool first_data_line_whole(std::string_view text);

// One row as the parser hands it on.
struct CsvRowView {
  std::span<const std::string_view> fields;  // valid during the call only
  std::size_t start = 0;  // offset of the row's first byte in the text
  long breaks = 0;        // line ends between the pass's start and the row's
};

// Where a pass stopped.
struct CsvStop {
  enum class Kind {
    row_start,   // `at` is the first byte of a row at or past the place named
    more,        // the row (or the line end) from `at` runs past the text: the text to come must follow
    end,         // the text ended, every row in it handed on
    open_quote,  // the text ended inside the quoted field opened at `at`
    stopped,     // the handler asked to stop; `at` is where the row's line end stands
  };
  Kind kind = Kind::end;
  std::size_t at = 0;
  long breaks = 0;  // line ends between the pass's start and `at`
};

class CsvParser {
 public:
  // Returns false to stop after the row.
  using RowHandler = std::function<bool(const CsvRowView&)>;

  explicit CsvParser(char delimiter) : delimiter_(delimiter) {}

  // Takes the formula guard back off every field handed on (csv_unguarded).
  void take_off_formula_guards() { unguard_ = true; }

  // Hands on the rows of `text` that start at or after `from`, which is
  // where a row or blank lines begin, and before `stop_at`.  `last`: the
  // text is the end of the input, so that a row without its line end ends
  // there.  A line end is LF, CR LF or a CR alone.
  [[nodiscard]] CsvStop rows(std::string_view text, std::size_t from, std::size_t stop_at, bool last,
                             const RowHandler& on_row);

 private:
  char delimiter_;
  bool unguard_ = false;
  std::vector<std::string_view> fields_;
  // Fields that had quotes to undo are built here; `built_` names them by
  // field number, start and length until the row is whole.
  std::string scratch_;
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> built_;
};

}  // namespace maillist
