// Records out as CSV, TSV or vCard.  A field leaves without its trailing
// blanks and NUL padding; its bytes are code page 437 turned into UTF-8
// through the screen's table (a NUL inside a field becomes a blank), or
// written as they are with the code page 437 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/interchange/countries.h"
#include "core/interchange/text_encoding.h"

namespace maillist {

enum class ExportFormat { csv, tsv, vcard };

struct ExportOptions {
  ExportFormat format = ExportFormat::csv;
  bool bom = false;        // a UTF-8 BOM first, for spreadsheet programs
  bool split_csz = false;  // City, State, Zip and Country as four columns
  bool utf8 = true;        // false: the code page 437 bytes as they are
  // The countries a City-State-Zip line may end in (none: every line is
  // taken apart as it stands).
  const Countries* countries = nullptr;
};

class Exporter {
 public:
  explicit Exporter(ExportOptions options) : options_(options) {}

  // The BOM and the header row.
  std::string begin() const;
  // The output of one 128-byte record, valid until the next call.
  std::string_view add(const std::uint8_t* record);
  // City-State-Zip lines that could not be taken apart (split columns or
  // vCard): each went whole into City or LABEL.
  std::size_t unparsed() const { return unparsed_; }

 private:
  // Writes the field at `p` as CSV; returns the end.
  char* put_field(char* p, std::string_view bytes, char delimiter) const;

  ExportOptions options_;
  Cp437Decoder decoder_;
  std::size_t unparsed_ = 0;
  // A row: every byte of a record as three of UTF-8, quotes, delimiters, CR LF.
  char row_[4 * kRecordSize];
  std::string card_;
};

}  // namespace maillist
