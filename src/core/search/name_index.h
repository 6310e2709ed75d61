// The name index: bytes 0-49 (Company and Name) of every record, back to
// back in file order, and the key search over it.  A match may begin
// anywhere in the table; the entry it begins in names the record, and a
// continued search starts at the first byte of the next entry.
//
// The table is held in one of two forms.  A copy is the program's own
// (load()).  A view (view()) reads the entries where they stand in the data
// file, with pread, a block of records at a time, each block searched as it
// comes in (a large list by several threads at once, each reading its own
// stretch), so that the entries are never copied out.  Nothing is mapped:
// whatever another program does to the file meanwhile (cuts it back,
// rewrites it in place without the lock), a search reads the file as it
// is, and a read past its end finds only that the table ends there.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/record/bytes.h"
#include "core/store/data_file.h"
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

  // Views the records of `file` in place: keeps a descriptor of the file
  // (see FileReader) and its length, and reads the entries at each search.
  // When no descriptor can be had, the index is loaded as a copy instead.
  // The index is current after it.
  void view(DataFile& file);

  // Marks the index stale: the next search loads it again.
  void mark_stale() { loaded_ = false; }
  // Stale, and its memory (or its mapping) given back (a sort needs the room).
  void release();
  bool loaded() const { return loaded_; }
  // Whether the table is a view of the data file rather than a copy.
  bool viewed() const { return reader_.is_open(); }

  // Bytes in the table, and the records they stand for.  A view's table
  // ends where the file ended when it was taken, or where it ends now if
  // another program has cut it back since: a last record that is short has
  // an entry too, its missing bytes 0xFF.
  std::int64_t byte_length() const;
  std::int64_t record_count() const { return byte_length() / kEntrySize; }
  // The table, back to back.  A view reads its entries out for it at the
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

  // The view: the file, and its length when the view was taken.
  FileReader reader_;
  std::int64_t view_length_ = 0;
};

// The first match of `key` at or after `start` that the data file `file`
// holds now, the record it lies in read into `record` (128 bytes).  Each
// match the index finds is confirmed on that record as read then, and, for
// a key that runs on into the next record's entry, on that one's first
// bytes too: the index may be older than the file (another program cut it
// back or rewrote it in place meanwhile).  A match whose bytes are no
// longer there is passed over and the scan goes on; one in a record that
// the file no longer holds, or cannot be read, ends it, since the file
// holds nothing after it.  -1 when no match is confirmed.
[[nodiscard]] std::int64_t find_confirmed(const NameIndex& index, const DataFile& file, std::string_view key,
                                          std::int64_t start, std::uint8_t* record);

// The first match of `key` in the `length` bytes of `table` (name entries
// back to back) at or after `start`, as NameIndex::find searches; -1 when
// there is none.
[[nodiscard]] std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key,
                                           std::int64_t start);
// The same search shared out over `workers` threads (a large table is
// searched so by the call above); the result is the same for any count.
[[nodiscard]] std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key,
                                           std::int64_t start, int workers);

// The same search over the name entries of the records in the first
// `length` bytes of the file `file` (a last short record's entry with its
// missing bytes 0xFF), read a block at a time and searched as each comes
// in, shared out over `workers` threads.  Positions count in the table of
// entries back to back, as above.  Should the file end sooner (another
// program cut it back), the table ends where the file now ends.
[[nodiscard]] std::int64_t find_in_file(const FileReader& file, std::int64_t length, std::string_view key,
                                        std::int64_t start, int workers);
// The same with as many threads as a table of that size gets.
[[nodiscard]] std::int64_t find_in_file(const FileReader& file, std::int64_t length, std::string_view key,
                                        std::int64_t start);

}  // namespace maillist
