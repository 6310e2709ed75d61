// Rows on their way to new records: each row's texts fitted to the fields
// as code page 437, the records kept compact (their texts without the
// padding), the duplicates among them and of the data file's records found,
// and the new records handed out 128 bytes each for the new data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/interchange.h"

namespace maillist {

struct RowOutcome {
  enum class Kind { ok, too_long, not_in_cp437, invalid_utf8 };
  Kind kind = Kind::ok;
  FieldId field = FieldId::company;
  // too_long: characters; invalid_utf8: byte offset in the field; ok: the
  // bytes of the record as fit_fields laid it out
  std::size_t length = 0;
  char32_t ch = 0;
};

// The bytes fit_fields may write for these texts.
std::size_t fitted_room(const FieldViews& texts);

// Fits the texts to their fields, as code page 437, at `out` (which has
// fitted_room(texts) bytes): the record as compact records keep it, each
// field's length in a byte, then its bytes.  Stored blank padded, the
// fields are the record as the entry form writes it.
[[nodiscard]] RowOutcome fit_fields(const FieldViews& texts, bool raw, char* out);

// What is wrong with a row, for the report ("Name is 31 characters long,
// the limit is 24").
std::string describe(const RowOutcome& outcome);

struct RejectedRow {
  long line = 0;  // 0: the file as a whole
  std::string reason;
  std::string file;  // the file of a folder it stands in; empty: the input itself
};

// Where a row stands, for a report: "list.csv, line 3", or the file of a
// folder it came from ("cards/a.vcf, line 3").
std::string row_place(const RejectedRow& row, const std::string& input);

// Records held as their field texts without the padding, in blocks that
// never move: a million new records take about what their CSV took, not
// 128 bytes each, and growing never copies them.
class CompactRecords {
 public:
  // Room for a record of up to `most` bytes, to be laid out in place as
  // fit_fields lays it out and then kept by commit(its size); until then
  // the room is not kept.  Throws std::bad_alloc past kMostBytes.
  char* room(std::size_t most);
  void commit(std::size_t size);
  std::size_t size() const { return places_.size(); }
  RecordBytes at(std::size_t i) const;
  // Writes the 128 bytes of record i at `out`.
  void expand(std::size_t i, std::uint8_t* out) const;
  // The five fields' code page 437 bytes of record i, without the padding.
  FieldViews fields(std::size_t i) const;

 private:
  static constexpr int kBlockBits = 20;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  // A record's place is its block and its offset there in 32 bits.
  static constexpr std::size_t kMostBytes = std::size_t{1} << 32;
  const char* start(std::size_t i) const {
    return blocks_[places_[i] >> kBlockBits].get() + (places_[i] & (kBlockSize - 1));
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // bytes used in the last block
  std::vector<std::uint32_t> places_;
};

// New records gathered from rows.  The rows are read first; the records
// already in the file are compared with them afterwards, so that the data
// file need only be read (and held still) once the input is in.
class ImportBatch {
 public:
  ImportBatch() = default;
  // A phone whose digits pass the field rejects its row, unless
  // `drop_long_phones`: the row is then stored without it, and noted.
  explicit ImportBatch(bool drop_long_phones) : drop_long_phones_(drop_long_phones) {}

  // Adds one row: stored, or rejected with its reason.
  void add(long line, const FieldViews& texts, bool raw);
  void reject(long line, std::string reason) { rejected_.push_back({line, std::move(reason), {}}); }
  // Names `file` as where the rows rejected and noted since the counts given stand.
  void name_file(std::size_t rejected_from, std::size_t notes_from, const std::string& file) {
    for (std::size_t i = rejected_from; i < rejected_.size(); ++i) rejected_[i].file = file;
    for (std::size_t i = notes_from; i < notes_.size(); ++i) notes_[i].file = file;
  }
  // A row that held data but none of the five fields.
  void skip_empty() { ++empty_; }
  // A contact group or mailing list of an address book, no contact.
  void skip_group() { ++groups_; }
  // Something the report tells of a row that is stored all the same.
  void note(long line, std::string text) { notes_.push_back({line, std::move(text), {}}); }

  // Marks each new record that equals a record of `existing` (`count`
  // records back to back) or an earlier new one as a duplicate.
  void skip_duplicates(const std::uint8_t* existing, std::size_t count);
  // The same, with the existing records handed over a block at a time:
  // `next` puts the next block, records back to back (empty after the
  // last), and returns false when it cannot (a failed read: false then).
  // Only the new records are held, so the list may be of any size.
  [[nodiscard]] bool skip_duplicates(const std::function<bool(std::span<const std::uint8_t>& block)>& next);

  // Hands the new records that are no duplicates, 128 bytes each, to `put`
  // in their order, many at a time, until a put returns false; false then.
  [[nodiscard]] bool write_new_records(const std::function<bool(const std::uint8_t* records, std::size_t count)>& put) const;

  // The new records in the order of their rows, duplicates included.
  const CompactRecords& records() const { return records_; }
  bool is_duplicate(std::size_t i) const { return i < duplicate_.size() && duplicate_[i] != 0; }
  std::size_t imported() const { return records_.size() - duplicates_; }
  std::size_t duplicates() const { return duplicates_; }
  std::size_t empty() const { return empty_; }
  std::size_t groups() const { return groups_; }
  const std::vector<RejectedRow>& rejected() const { return rejected_; }
  const std::vector<RejectedRow>& notes() const { return notes_; }

 private:
  CompactRecords records_;
  std::vector<RejectedRow> rejected_;
  std::size_t empty_ = 0;
  std::size_t groups_ = 0;
  bool drop_long_phones_ = false;
  std::vector<std::uint8_t> duplicate_;
  std::vector<RejectedRow> notes_;
  std::size_t duplicates_ = 0;
};

}  // namespace maillist
