// Addresses for labels from another program's file (CSV, TSV, vCard or LDIF,
// or a vdir folder of vCards), read by the import's own reading and column
// mapping, so that a row
// becomes the record `maillist import` would make of it.  The phone is not
// read (no label prints it), and a row that repeats another is kept: each
// row gets its label.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/interchange/import_batch.h"
#include "core/interchange/import_rows.h"
#include "core/store/records.h"

namespace maillist::sheets {

struct [[nodiscard]] AddressFile {
  enum class Outcome { read, unreadable, refused };
  Outcome outcome = Outcome::read;
  std::string message;  // why it was unreadable or refused
  RecordList records;   // a record a row that fits, in file order
  std::vector<RejectedRow> rejected;
  std::vector<RejectedRow> notes;   // what was said of rows stored all the same
  std::vector<std::string> report;  // of the file as a whole, as the import gives it
  std::size_t empty = 0;  // rows without any of the five fields
  std::size_t groups = 0;  // contact groups and mailing lists, skipped
};

// Reads `path` ("-": `standard_input`) whole: a vCard file, or CSV read
// with `options` (whose encoding and home country a vCard file is read
// with too; without countries, the system's are read).
AddressFile read_address_file(const std::string& path, std::FILE* standard_input, CsvImportOptions options);

}  // namespace maillist::sheets
