// Every record of a data file at once, for the subcommands: read as the
// menu's actions read the file, so that they see the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/record/record.h"

namespace maillist {

enum class ReadOutcome {
  ok,
  missing,     // there is no such file
  unreadable,  // it cannot be opened, or is no regular file
  read_error,  // a read failed part way; the records are incomplete
};

struct RecordList {
  ReadOutcome outcome = ReadOutcome::ok;
  // The records back to back, 128 bytes each.  A short last record is read
  // as the program reads one: its missing bytes are 0xFF.
  std::vector<std::uint8_t> bytes;
  // The file's length was no multiple of 128 (its last record was short).
  bool misaligned = false;

  std::size_t count() const { return bytes.size() / kRecordSize; }
  const std::uint8_t* record(std::size_t i) const { return bytes.data() + i * kRecordSize; }
  std::span<const std::uint8_t> span() const { return bytes; }
};

// Reads every record of the file `name` (relative to the seam's directory).
[[nodiscard]] RecordList read_records(Io& io, const std::string& name);

// The records of a data file a block at a time, in file order, read as
// read_records reads them: the records the file held when it was opened,
// in memory for a block, however long the file.
class RecordStream {
 public:
  static constexpr std::size_t kBlockRecords = 16384;  // 2 MiB

  [[nodiscard]] ReadOutcome open(Io& io, const std::string& name);
  std::size_t count() const { return count_; }
  bool misaligned() const { return misaligned_; }
  // The next block of records, back to back (empty after the last); false
  // when a read failed.
  [[nodiscard]] bool next(std::span<const std::uint8_t>& records);

 private:
  DataFile file_;
  std::size_t count_ = 0;
  std::size_t done_ = 0;
  bool misaligned_ = false;
  std::vector<std::uint8_t> block_;
};

}  // namespace maillist
