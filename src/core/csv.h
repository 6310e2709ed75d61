// Comma- and tab-separated text as RFC 4180 gives it: the writer quotes a
// field that holds the delimiter, a quote, CR, LF, or a leading or trailing
// blank, doubles the quotes inside, and ends every row with CR LF.  The
// reader is libcsv fed one line at a time, so that every row knows the file
// line it starts on and an unterminated quote the line its field began on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange.h"

namespace maillist {

// Appends one field, quoted when it must be.
void append_csv_field(std::string& out, std::string_view field, char delimiter);

// True when the field must be quoted.
bool csv_needs_quotes(std::string_view field, char delimiter);

// The delimiter a file uses: whichever of ',' ';' and tab occurs most often
// outside quotes on its first line (',' when none does).
char sniff_delimiter(std::string_view start);

struct CsvRow {
  std::vector<std::string> fields;
  long line = 0;  // the file line the row starts on, from 1
};

struct CsvEnd {
  bool ok = true;
  long quote_line = 0;  // unterminated quote: the line its field began on
};

class CsvReader {
 public:
  using RowHandler = std::function<void(CsvRow&)>;

  CsvReader(char delimiter, RowHandler on_row);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Parses the next piece of the file; rows go to the handler as they end.
  // False only when libcsv runs out of memory.
  [[nodiscard]] bool feed(std::string_view bytes);
  // Ends the file: a last row without a line end is handed on.
  [[nodiscard]] CsvEnd finish();

  // The line that the next byte fed belongs to, and the line of the row in
  // progress (0 when none is).
  long line() const { return line_; }
  long row_line() const { return row_line_; }

 private:
  static void on_field(void* bytes, std::size_t n, void* self);
  static void on_row_end(int terminator, void* self);
  [[nodiscard]] bool parse(std::string_view segment);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  RowHandler on_row_;
  CsvRow row_;
  std::size_t used_ = 0;  // fields of the row in progress
  long line_ = 1;
  long row_line_ = 0;
  long field_line_ = 0;  // the line the field in progress began on
};

}  // namespace maillist
