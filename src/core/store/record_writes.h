// The writes that change records of the data file in place: a new record
// appended, a record replaced, one field rewritten; and the one way a short
// last record (a file some other program left at a length no multiple of
// 128) is filled out with blanks, so that every record stays on the
// 128-byte grid.  Each write is synced before it counts as made; each
// failure puts the file back as far as it can.  Shows nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/record/record.h"
#include "core/store/data_file.h"

namespace maillist {

// Puts at `out` the blanks that fill out the short last record of a file
// `length` bytes long and returns how many (0 when its records are whole).
std::size_t pad_short_record(std::int64_t length, std::uint8_t* out);

// Where a record appended to a file `length` bytes long lands: the next
// multiple of 128 (the length itself for a file this program wrote).
[[nodiscard]] constexpr std::int64_t append_offset(std::int64_t length) {
  return (length + kRecordSize - 1) / kRecordSize * kRecordSize;
}

// Appends the 128 bytes of `record` at append_offset(file.length()), a
// short last record filled out first in the same write.  On failure the
// file is cut back to its old length: no partial record remains.
[[nodiscard]] bool append_record(DataFile& file, const std::uint8_t* record);

// Overwrites the record at `offset` with the 128 bytes of `record`.  When
// the write fails part way, the bytes that stood there are put back; when
// they cannot be read first, nothing is written.
[[nodiscard]] bool replace_record(DataFile& file, std::int64_t offset, const std::uint8_t* record);

// Writes field `f` (`bytes`, its width) of the record at `offset`.  A
// record that is the file's short last one is filled out first (cut back
// again if that fails).
[[nodiscard]] bool write_field(DataFile& file, std::int64_t offset, const Field& f, const std::uint8_t* bytes);

}  // namespace maillist
