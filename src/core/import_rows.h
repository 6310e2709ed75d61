// From the rows of another program's file to new records.  The header names
// the columns (with the usual synonyms, Google Contacts' two formats and
// Outlook's Business and Home addresses); each row's texts become code page
// 437, must fit their fields (a phone too long is kept as its digits when
// they fit), and a row equal to a record already there or to an earlier row
// is skipped.  Every row that cannot be stored is named by the file line it
// starts on, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.h"
#include "core/duplicates.h"
#include "core/interchange.h"
#include "core/text_encoding.h"

namespace maillist {

// One --map FIELD=HEADER.
struct ColumnChoice {
  std::size_t field = 0;
  std::string header;
};

// "Company=Firm"; the field is named as the header names it ("Company",
// "City State Zip" ...) or by its table name, in any case.
std::optional<ColumnChoice> parse_column_choice(std::string_view text);

// Where each field's text comes from in a row.
struct ColumnMap {
  struct Address {
    int street = -1, street2 = -1, whole = -1, city = -1, state = -1, zip = -1;
  };
  int company = -1, name = -1, first = -1, middle = -1, last = -1;
  // The first address whose columns are not all empty in a row is taken.
  std::vector<Address> addresses;
  // The first phone column that is not empty in a row is taken.
  std::vector<int> phones;
};

struct ColumnMapResult {
  std::optional<ColumnMap> map;
  std::string error;  // when there is no map
};

// The map for a file whose first row is `header`, with the choices given.
ColumnMapResult map_columns(const std::vector<std::string>& header, const std::vector<ColumnChoice>& choices);

// The map for a file without a header: the export's column order, or the
// choices given as column numbers from 1.
ColumnMapResult map_columns_by_number(const std::vector<ColumnChoice>& choices);

// The five texts a row gives.  `raw` texts are code page 437 bytes, the
// others UTF-8 (a length is then counted in characters).
// The strings of `texts` are reused from row to row.
void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& texts);

struct RowOutcome {
  enum class Kind { ok, too_long, not_in_cp437, invalid_utf8 };
  Kind kind = Kind::ok;
  std::size_t field = 0;
  std::size_t length = 0;  // too_long: characters; invalid_utf8: byte offset in the field
  char32_t ch = 0;
  RecordBytes record{};
};

// The record the texts make, blank padded as the entry form writes it.
[[nodiscard]] RowOutcome fit_record(const FieldTexts& texts, bool raw);

// What is wrong with a row, for the report ("Name is 31 characters long,
// the limit is 24").
std::string describe(const RowOutcome& outcome);

struct RejectedRow {
  long line = 0;
  std::string reason;
};

// Records held as their field texts without the padding, in blocks that
// never move: a million new records take about what their CSV took, not
// 128 bytes each, and growing never copies them.
class CompactRecords {
 public:
  void push(const RecordBytes& record);
  void pop();
  std::size_t size() const { return starts_.size(); }
  RecordBytes at(std::size_t i) const;

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 22;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // bytes used in the last block
  std::vector<std::uint64_t> starts_;  // block number << 32 | offset in it
};

// New records gathered from rows.  The rows are read first; the records
// already in the file are compared with them afterwards, so that the data
// file need only be read (and held still) once the input is in.
class ImportBatch {
 public:
  ImportBatch() = default;
  ImportBatch(const ImportBatch&) = delete;
  ImportBatch& operator=(const ImportBatch&) = delete;

  // Takes one row: stored, or rejected with its reason.
  void add(long line, const FieldTexts& texts, bool raw);
  void reject(long line, std::string reason) { rejected_.push_back({line, std::move(reason)}); }
  // A row whose columns for the five fields were all empty while others were not.
  void skip_empty() { ++empty_; }

  // Marks each new record that equals a record of `existing` (`count`
  // records back to back) or an earlier new one as a duplicate.
  void skip_duplicates(const std::uint8_t* existing, std::size_t count);

  // The new records in the order of their rows, duplicates included.
  const CompactRecords& records() const { return records_; }
  bool is_duplicate(std::size_t i) const { return !duplicate_.empty() && duplicate_[i]; }
  std::size_t imported() const { return records_.size() - duplicates_; }
  std::size_t duplicates() const { return duplicates_; }
  std::size_t empty() const { return empty_; }
  const std::vector<RejectedRow>& rejected() const { return rejected_; }

 private:
  CompactRecords records_;
  std::vector<bool> duplicate_;
  std::size_t duplicates_ = 0;
  std::size_t empty_ = 0;
  std::vector<RejectedRow> rejected_;
};

enum class InputEncoding { automatic, utf8, cp1252, latin1, cp437 };

struct CsvImportOptions {
  char delimiter = 0;  // 0: sniffed
  bool header = true;
  InputEncoding encoding = InputEncoding::automatic;
  std::vector<ColumnChoice> choices;
};

// Why a whole input was refused.
struct InputError {
  enum class Kind { none, empty, binary, invalid_utf8, bad_encoding, unterminated_quote, no_columns, bad_choice,
                    unterminated_card, out_of_memory };
  Kind kind = Kind::none;
  std::string message;
  explicit operator bool() const { return kind != Kind::none; }
};

// A CSV or TSV file read piece by piece into a batch.  The input is never
// held whole: each piece is checked (zero bytes, UTF-8), turned into UTF-8
// when it is in a legacy encoding, and parsed.  The rows parsed become
// records on a second thread, a few thousand rows at a time, while the
// parser goes on: the batch is only to be looked at once finish() is done.
class CsvImport {
 public:
  CsvImport(CsvImportOptions options, ImportBatch& batch);
  ~CsvImport();
  CsvImport(const CsvImport&) = delete;
  CsvImport& operator=(const CsvImport&) = delete;

  // The next piece of the input; false once the input is refused.
  [[nodiscard]] bool feed(std::string_view bytes);
  // The end of the input.
  [[nodiscard]] InputError finish();

 private:
  struct Pipeline;

  [[nodiscard]] bool process(std::string_view block, bool last);
  [[nodiscard]] bool start(std::string_view first);
  // The parser, with the delimiter given or the one `start` shows.
  void start_reader(std::string_view start);
  void on_row(CsvRow& row);
  void fail(InputError::Kind kind, std::string message);

  CsvImportOptions options_;
  ImportBatch& batch_;
  InputError error_;
  std::string head_;  // bytes held until the first line is whole
  bool started_ = false;
  bool raw_ = false;
  bool check_utf8_ = false;
  bool utf16_ = false;
  std::unique_ptr<ToUtf8> recode_;
  std::string carry_;  // an unfinished UTF-8 character from the previous block
  std::size_t offset_ = 0;  // file offset of the next byte processed
  std::unique_ptr<CsvReader> reader_;
  std::optional<ColumnMap> map_;
  long rows_ = 0;
  std::string utf8_;  // scratch for recoded blocks
  FieldTexts texts_;  // the row in progress
  // The rows go from the parser to the batch on a thread of their own; last,
  // so that it ends before anything it uses.
  std::unique_ptr<Pipeline> pipeline_;
};

// A whole vCard file into a batch.
[[nodiscard]] InputError import_vcards(std::string_view text, InputEncoding encoding, ImportBatch& batch);

}  // namespace maillist
