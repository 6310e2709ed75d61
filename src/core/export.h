// Records out as CSV, TSV or vCard.  A field leaves without its trailing
// blanks and NUL padding; its bytes are code page 437 turned into UTF-8
// through the screen's table (a NUL inside a field becomes a blank), or
// written as they are with the code page 437 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text_encoding.h"

namespace maillist {

enum class ExportFormat { csv, tsv, vcard };

struct ExportOptions {
  ExportFormat format = ExportFormat::csv;
  bool bom = false;        // a UTF-8 BOM first, for spreadsheet programs
  bool split_csz = false;  // City, State and Zip as three columns
  bool utf8 = true;        // false: the code page 437 bytes as they are
};

class Exporter {
 public:
  explicit Exporter(ExportOptions options) : options_(options) {}

  // The BOM and the header row.
  void begin(std::string& out) const;
  // One record of 128 bytes.
  void add(const std::uint8_t* record, std::string& out);
  // City-State-Zip lines that could not be taken apart (split columns or
  // vCard): each went whole into City or LABEL.
  std::size_t unparsed() const { return unparsed_; }

 private:
  // The field's text in the output encoding.
  std::string_view text(const std::uint8_t* record, std::size_t i, char* buf) const;

  ExportOptions options_;
  Cp437Decoder decoder_;
  std::size_t unparsed_ = 0;
};

}  // namespace maillist
