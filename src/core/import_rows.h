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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.h"
#include "core/duplicates.h"
#include "core/interchange.h"
#include "core/parallel.h"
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
// others UTF-8 (a length is then counted in characters).  A text that is
// one column of the row is viewed where it stands; one joined from several
// is kept in `joined`, whose strings are reused from row to row.
void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& joined,
               FieldViews& texts);

struct RowOutcome {
  enum class Kind { ok, too_long, not_in_cp437, invalid_utf8 };
  Kind kind = Kind::ok;
  std::size_t field = 0;
  // too_long: characters; invalid_utf8: byte offset in the field; ok: the
  // bytes of the record as fit_fields laid it out
  std::size_t length = 0;
  char32_t ch = 0;
};

// Fits the texts to their fields: the code page 437 bytes of each go into
// `bytes`, which `fields` then views; stored blank padded, they are the
// record as the entry form writes it.  `bytes` then begins with the record
// as compact records keep it: each field's length in a byte, then its bytes.
[[nodiscard]] RowOutcome fit_fields(const FieldViews& texts, bool raw, std::string& bytes, FieldViews& fields);

// What is wrong with a row, for the report ("Name is 31 characters long,
// the limit is 24").
std::string describe(const RowOutcome& outcome);

struct RejectedRow {
  long line = 0;
  std::string reason;
};

// The memory compact records are kept in: blocks of 2 MiB that never move,
// each backed by one huge page where the system gives one (a million
// records then take a few dozen page faults, not tens of thousands), filled
// in turn.  One thread fills a store at a time.
class RecordStore {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
  RecordStore() = default;
  ~RecordStore() { rewind({}); }
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Room for n bytes (n at most kBlockSize); `take` then says how many were used.
  [[nodiscard]] char* room(std::size_t n);
  void take(std::size_t n) { used_ += n; }

  // Where the store stands, and a return there, giving back what was filled since.
  struct Mark {
    std::size_t blocks = 0;
    std::size_t used = kBlockSize;
  };
  Mark mark() const { return {blocks_.size(), used_}; }
  void rewind(Mark to);

 private:
  std::vector<char*> blocks_;
  std::size_t used_ = kBlockSize;  // bytes used in the last block
};

// Records held as their field texts without the padding, in stores that
// never move: a million new records take about what their CSV took, not
// 128 bytes each, and growing never copies them.  Records gathered on
// several threads are joined as segments, so that joining copies nothing.
class CompactRecords {
 public:
  // Adds a record laid out as fit_fields lays it out, with its exact_hash,
  // kept in `store`, which lives as long as the records do.
  void push(std::string_view record, std::uint64_t hash, const std::shared_ptr<RecordStore>& store);
  std::size_t size() const { return size_; }
  RecordBytes at(std::size_t i) const;
  // Takes the records of `more` after these.
  void append(CompactRecords&& more);

  // Calls visit(i, hash, record) for the records [first, last) in order;
  // `record` is to be laid out by expand().
  template <class Visit>
  void visit(std::size_t first, std::size_t last, Visit visit) const;
  // The records [first, last) as runs of records and their hashes back to
  // back; they stay where they are while more records are appended.
  struct Run {
    const char* const* records;
    const std::uint64_t* hashes;
    std::size_t count;
  };
  std::vector<Run> runs(std::size_t first, std::size_t last) const;
  // Writes the 128 bytes of a record visit() handed on at `out`.
  static void expand(const char* record, std::uint8_t* out);

 private:
  struct Segment {
    std::shared_ptr<RecordStore> store;
    std::vector<const char*> starts;
    std::vector<std::uint64_t> hashes;
  };
  // The segment that holds record i, and i's place in it.
  std::pair<std::size_t, std::size_t> locate(std::size_t i) const;

  std::vector<Segment> segments_;
  std::vector<std::size_t> firsts_;  // the number of each segment's first record
  std::size_t size_ = 0;
};

template <class Visit>
void CompactRecords::visit(std::size_t first, std::size_t last, Visit visit) const {
  if (first >= last) return;
  auto [segment, k] = locate(first);
  for (std::size_t i = first; i < last; ++segment, k = 0) {
    const Segment& s = segments_[segment];
    for (; k < s.starts.size() && i < last; ++k, ++i) visit(i, s.hashes[k], s.starts[k]);
  }
}

// The outcome of some rows, in their order: the records they made, the
// rows rejected and the rows without any of the five fields.  Rows read on
// several threads each go to a part of their own.
struct ImportPart {
  CompactRecords records;
  std::vector<RejectedRow> rejected;
  std::size_t empty = 0;
  std::shared_ptr<RecordStore> store;  // where the records go; one of its own when none is given

  // Takes one row: stored, or rejected with its reason.
  void add(long line, const FieldViews& texts, bool raw);

 private:
  std::string fitted_;  // scratch for the fields' bytes
};

// New records gathered from rows.  The rows are read first; the records
// already in the file are compared with them afterwards, so that the data
// file need only be read (and held still) once the input is in.
class ImportBatch {
 public:
  ImportBatch();
  ~ImportBatch();
  ImportBatch(const ImportBatch&) = delete;
  ImportBatch& operator=(const ImportBatch&) = delete;

  // Takes one row: stored, or rejected with its reason.
  void add(long line, const FieldViews& texts, bool raw) { rows_.add(line, texts, raw); }
  void reject(long line, std::string reason) { rows_.rejected.push_back({line, std::move(reason)}); }
  // Takes the rows of a part after those taken so far; the lines its
  // rejected rows name are counted from `first_line`.
  void append(ImportPart&& part, long first_line);

  // Marks the new records taken since the last call that repeat an earlier
  // new one: with `threaded`, on threads of their own while the caller goes
  // on (reading the next rows), else before it returns.
  void mark_repeats(bool threaded);

  // Marks each new record that equals a record of `existing` (`count`
  // records back to back) or an earlier new one as a duplicate.
  void skip_duplicates(const std::uint8_t* existing, std::size_t count);

  // Hands the new records that are no duplicates, 128 bytes each, to `put`
  // in their order, many at a time, until a put returns false.
  void write_new_records(const std::function<bool(const std::uint8_t* records, std::size_t count)>& put) const;

  // The new records in the order of their rows, duplicates included.
  const CompactRecords& records() const { return rows_.records; }
  bool is_duplicate(std::size_t i) const { return !duplicate_.empty() && duplicate_[i] != 0; }
  std::size_t imported() const { return rows_.records.size() - duplicates_; }
  std::size_t duplicates() const { return duplicates_; }
  std::size_t empty() const { return rows_.empty; }
  const std::vector<RejectedRow>& rejected() const { return rows_.rejected; }

 private:
  class RepeatFilter;
  ImportPart rows_;
  std::vector<std::uint8_t> duplicate_;
  std::size_t duplicates_ = 0;
  // Last, so that its threads end before what they mark.
  std::unique_ptr<RepeatFilter> repeats_;
};

enum class InputEncoding { automatic, utf8, cp1252, latin1, cp437 };

struct CsvImportOptions {
  char delimiter = 0;  // 0: sniffed
  bool header = true;
  InputEncoding encoding = InputEncoding::automatic;
  std::vector<ColumnChoice> choices;
  // The text is parsed a window at a time, shared out over `workers`
  // threads (0: as many as the window's size is worth).  Tests make both
  // small, so that rows are cut by windows and by the threads' shares.
  std::size_t window = std::size_t{8} << 20;
  int workers = 0;
};

// Why a whole input was refused.
struct InputError {
  enum class Kind { none, empty, binary, invalid_utf8, bad_encoding, unterminated_quote, no_columns, bad_choice,
                    unterminated_card, out_of_memory };
  Kind kind = Kind::none;
  std::string message;
  explicit operator bool() const { return kind != Kind::none; }
};

// A CSV or TSV file read piece by piece into a batch.  Each piece is
// checked (zero bytes, UTF-8) and turned into UTF-8 when it is in a legacy
// encoding; the text gathers in a window, whose whole rows are parsed and
// made records on several threads at once, each taking a stretch of it
// that begins after a line end.  A stretch that began inside a quoted field
// is found out (the rows before it end elsewhere) and read again from
// where they do end, so the rows are exactly those of a reading from the
// start.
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
  struct Stretch;

  [[nodiscard]] bool process(std::string_view block, bool last);
  [[nodiscard]] bool start(std::string_view first);
  // Parses the window's whole rows (all of them when `last`) and keeps the rest.
  void parse_window(bool last);
  // Checks the window's text not checked yet (zero bytes; UTF-8 unless the
  // input is code page 437) on `parts` threads: how much of it is whole
  // text, or 0 with the input refused.
  std::size_t check_window(bool last, std::size_t parts);
  // The first row: the header, or the start of the rows without one; false
  // while the text holds no whole row yet.
  bool take_header(std::string_view text, bool last, std::size_t& from, long& breaks);
  // The rows of `text` that start in [from, stop_at), on the calling thread.
  void parse_stretch(std::string_view text, std::size_t from, std::size_t stop_at, bool last, Stretch& out) const;
  // The text, after the window's.
  void take_text(std::string_view text);
  // The line on which the row in progress at window_[end] began.
  long unfinished_line(std::size_t end);
  void fail(InputError::Kind kind, std::string message);
  // Runs work(part, parts) for each of `parts` parts, on the pool's threads.
  void share_out(std::size_t parts, const WorkerPool::Work& work);

  CsvImportOptions options_;
  ImportBatch& batch_;
  InputError error_;
  std::string head_;  // bytes held until the first line is whole
  bool started_ = false;
  bool raw_ = false;
  bool check_utf8_ = false;
  bool utf16_ = false;
  std::unique_ptr<ToUtf8> recode_;
  std::size_t offset_ = 0;  // file offset of the next byte processed
  char delimiter_ = 0;  // known once the first text has come
  std::optional<ColumnMap> map_;
  bool any_row_ = false;
  std::string utf8_;  // scratch for recoded blocks
  std::vector<std::shared_ptr<RecordStore>> stores_;  // one for each thread's share
  std::unique_ptr<WorkerPool> pool_;
  std::string window_;  // text not parsed yet, from a row start
  std::size_t window_offset_ = 0;  // the file offset of its first byte (text not recoded)
  std::size_t checked_ = 0;  // how much of it is checked
  long line_ = 1;  // the line window_ begins on
};

// A whole vCard file into a batch.
[[nodiscard]] InputError import_vcards(std::string_view text, InputEncoding encoding, ImportBatch& batch);

}  // namespace maillist
