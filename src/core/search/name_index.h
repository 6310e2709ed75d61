// The name index: bytes 0-49 (Company and Name) of every record, back to
// back in file order, and the key search over it.  A match may begin
// anywhere in the table; the entry it begins in names the record, and a
// continued search starts at the first byte of the next entry.
//
// The table is held in one of two forms.  A copy is the program's own
// (load()).  A view (view()) reads the entries where they stand in the data
// file, through a read-only mapping, without copying them: the search reads
// each record's first 50 bytes as if they were back to back.  Reading a
// mapped page that the file no longer reaches raises SIGBUS, so the view
// maps only the length it found under a shared lock: a writer only ever
// cuts back its own failed append, under its exclusive lock, and so never
// below that length.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/record/bytes.h"
#include "core/store/data_file.h"
#include "core/store/file_view.h"
#include "core/record/record.h"

namespace maillist {

class NameIndex {
 public:
  static constexpr int kEntrySize = kNameBytes;

  // The record a match at position `hit` lies in: its byte offset in the data file.
  static std::int64_t record_offset_of(std::int64_t hit) { return hit / kEntrySize * kRecordSize; }
  // Where a continued search starts after a match at `hit`: the next entry.
  static std::int64_t next_entry(std::int64_t hit) { return (hit / kEntrySize + 1) * kEntrySize; }

  // Fills the index with a copy of every record of `file`, a short last
  // record read as if it were whole (its missing bytes 0xFF).  The index is
  // current after it.
  void load(DataFile& file);

  // Views the records of `file` in place: maps the whole records of the
  // length the file has under a shared lock (see DataFile::with_shared_lock),
  // and copies the entry of a short last record (its missing bytes 0xFF).
  // When the lock cannot be had at once (another instance is writing) or
  // the mapping fails, the index is loaded as a copy instead.  The index is
  // current after it.
  void view(DataFile& file);

  // Marks the index stale: the next search loads it again.
  void mark_stale() { loaded_ = false; }
  // Stale, and its memory (or its mapping) given back (a sort needs the room).
  void release();
  bool loaded() const { return loaded_; }
  // Whether the table is a view of the data file rather than a copy.
  bool viewed() const { return view_.size() > 0; }
  // Whether a search of the view would read past the end of a file of
  // `length` bytes: another program cut the file back without the lock
  // since the view was taken, and the pages gone cannot be read.  A copy
  // reads nothing of the file.
  bool reads_past(std::int64_t length) const { return viewed() && length < static_cast<std::int64_t>(view_.size()); }

  // Bytes in the table, and the records they stand for.
  std::int64_t byte_length() const {
    return viewed() ? (view_records_ + (has_tail_ ? 1 : 0)) * kEntrySize : static_cast<std::int64_t>(bytes_.size());
  }
  std::int64_t record_count() const { return byte_length() / kEntrySize; }
  // The table, back to back.  A view copies its entries out for it at the
  // first call (the search itself never asks for it).
  const std::uint8_t* data() const;
  std::size_t capacity() const { return bytes_.capacity(); }

  // The first position at or after `start` where `key` stands in the table,
  // byte for byte; -1 when there is none.  The empty key matches at `start`
  // itself.
  [[nodiscard]] std::int64_t find(std::string_view key, std::int64_t start) const;

 private:
  // Several readers fill their shares of the table at once; false when the
  // file came short under them.
  bool load_shared(DataFile& file, int workers);
  void drop_view();

  // The copy.  Every byte is written before it is read: resized without
  // zeroing.  Filled from a view only when data() asks.
  mutable std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> bytes_;
  bool loaded_ = false;

  // The view: the whole records mapped, and the entry of a short last
  // record copied.
  FileView view_;
  std::int64_t view_records_ = 0;
  std::array<std::uint8_t, kEntrySize> tail_{};
  bool has_tail_ = false;
};

// The first match of `key` in the `length` bytes of `table` (name entries
// back to back) at or after `start`, as NameIndex::find searches; -1 when
// there is none.
[[nodiscard]] std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key,
                                           std::int64_t start);
// The same search shared out over `workers` threads (a large table is
// searched so by the call above); the result is the same for any count.
[[nodiscard]] std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key,
                                           std::int64_t start, int workers);

// The same search over name entries that stand in records of kRecordSize
// bytes: entry i is the first kEntrySize bytes at `records` + i * kRecordSize
// for i below `whole`, and `tail` (kEntrySize bytes) after them when it is
// not null.  Positions count in the table of entries back to back, as
// above, and the result is the same as that search's over such a table.
[[nodiscard]] std::int64_t find_in_records(const std::uint8_t* records, std::int64_t whole, const std::uint8_t* tail,
                                           std::string_view key, std::int64_t start);
// The same shared out over `workers` threads.
[[nodiscard]] std::int64_t find_in_records(const std::uint8_t* records, std::int64_t whole, const std::uint8_t* tail,
                                           std::string_view key, std::int64_t start, int workers);

}  // namespace maillist
