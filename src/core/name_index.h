// The name index: bytes 0-49 (Company and Name) of every record, back to
// back in file order, and the key search over it.  A match may begin
// anywhere in the table; the entry it begins in names the record, and a
// continued search starts at the first byte of the next entry.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/data_file.h"
#include "core/record.h"

namespace maillist {

class NameIndex {
 public:
  static constexpr int kEntrySize = kNameBytes;

  // The record a match at position `hit` lies in: its byte offset in the data file.
  static std::int64_t record_offset_of(std::int64_t hit) { return hit / kEntrySize * kRecordSize; }
  // Where a continued search starts after a match at `hit`: the next entry.
  static std::int64_t next_entry(std::int64_t hit) { return (hit / kEntrySize + 1) * kEntrySize; }

  // Fills the index from every record of `file`, a short last record read as
  // if it were whole (its missing bytes 0xFF).  The index is current after it.
  void load(DataFile& file);

  // Marks the index stale: the next search loads it again.
  void mark_stale() { loaded_ = false; }
  // Stale, and its memory given back (a sort needs the room).
  void release();
  bool loaded() const { return loaded_; }

  // Bytes in the table, and the records they stand for.
  std::int64_t byte_length() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t record_count() const { return byte_length() / kEntrySize; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t capacity() const { return bytes_.capacity(); }

  // The first position at or after `start` where `key` stands in the table,
  // byte for byte; -1 when there is none.  The empty key matches at `start`
  // itself.
  [[nodiscard]] std::int64_t find(std::string_view key, std::int64_t start) const;

 private:
  // Several readers fill their shares of the table at once; false when the
  // file came short under them.
  bool load_shared(DataFile& file, int workers);

  // Every byte is written before it is read: resized without zeroing.
  std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> bytes_;
  bool loaded_ = false;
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

}  // namespace maillist
