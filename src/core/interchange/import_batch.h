// Rows on their way to new records: each row's texts fitted to the fields
// as code page 437, the records kept compact (their texts without the
// padding), the duplicates among them and of the data file's records found,
// and the new records written out, while the rows are still read when the
// input is large.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interchange/interchange.h"

namespace maillist {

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
  // Something the report tells of a row that is stored all the same.
  void note(long line, std::string text) { notes_.push_back({line, std::move(text)}); }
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

  // Writes the new records while the rows are still read: from now on the
  // records of each window whose repeats are marked go to `put`, 128 bytes
  // each, many at a time, on a thread of their own, those equal to one of
  // `existing` (`count` records, already put) or to an earlier new one left
  // out when `skip_duplicates`.  finish_writing() takes the rest and waits;
  // false when a put failed.  Then the batch tells the duplicates as
  // skip_duplicates() would.
  void start_writing(const std::uint8_t* existing, std::size_t count, bool skip_duplicates,
                     std::function<bool(const std::uint8_t* records, std::size_t count)> put);
  [[nodiscard]] bool finish_writing();

  // Hands the new records that are no duplicates, 128 bytes each, to `put`
  // in their order, many at a time, until a put returns false.
  void write_new_records(const std::function<bool(const std::uint8_t* records, std::size_t count)>& put) const;

  // The new records in the order of their rows, duplicates included.
  const CompactRecords& records() const { return rows_.records; }
  bool is_duplicate(std::size_t i) const { return i < duplicate_.size() && duplicate_[i] != 0; }
  std::size_t imported() const { return rows_.records.size() - duplicates_; }
  std::size_t duplicates() const { return duplicates_; }
  std::size_t empty() const { return rows_.empty; }
  const std::vector<RejectedRow>& rejected() const { return rows_.rejected; }
  const std::vector<RejectedRow>& notes() const { return notes_; }

 private:
  struct Range;
  class RepeatFilter;
  class Stream;
  ImportPart rows_;
  std::vector<std::uint8_t> duplicate_;
  std::vector<std::uint8_t> repeat_;  // the new records marked as repeats so far
  std::vector<RejectedRow> notes_;
  std::size_t duplicates_ = 0;
  bool check_ = true;
  // Last, so that their threads end before what they use.
  std::unique_ptr<RepeatFilter> repeats_;
  std::unique_ptr<Stream> stream_;
};

}  // namespace maillist
