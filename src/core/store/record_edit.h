// The changes of one record that every front end makes the same way, each
// under the data file's exclusive lock and only while the record still
// holds the bytes the caller last saw there: a field or the whole record
// written over it, a record appended at the end the file has now, a record
// removed through the one replacement of the data file.  Each takes the
// data file's path and returns what happened; nothing is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/record/record.h"
#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/lock.h"

namespace maillist {

enum class EditOutcome {
  written,     // on disk and synced
  changed,     // the record is no longer the one seen (or the file is gone): nothing written
  busy,        // another holder kept the lock past the wait's limit: nothing written
  given_up,    // the wait was abandoned (a signal): nothing written
  failed,      // the lock, the check or the write failed (errno in `error`); the file is put back
};

struct EditResult {
  EditOutcome outcome = EditOutcome::failed;
  std::int64_t offset = 0;         // where the record stands (for an append, where it landed)
  std::int64_t length_before = 0;  // the file's length when the lock was taken
  int error = 0;                   // the system's reason for `failed`
};

inline constexpr unsigned kAllFields = 0x1F;

// What is written over a record: one field (`bytes` its width), or, with
// no field, the fields in `fields` (bit i for kFields[i]) taken from the
// 128 bytes at `bytes`, the others kept as they are on disk.
struct RecordChange {
  const Field* field = nullptr;
  const std::uint8_t* bytes = nullptr;
  unsigned fields = kAllFields;
};

// Writes `change` over the record at `offset` of the data file `path`,
// provided its 128 bytes are still `seen` (bytes past the end reading as
// 0xFF).  A short last record is filled out with blanks.  On `written` the
// file stays open in `file`, locked, with the stamp it had when the lock
// was taken: the caller refreshes it, unlocks or closes.  Otherwise `file`
// is closed.
[[nodiscard]] EditResult update_record(Io& io, const std::string& path, DataFile& file, std::int64_t offset,
                                       const std::uint8_t* seen, const RecordChange& change,
                                       const LockWaiting& waiting);

// How an append opens the data file.
struct AppendOptions {
  bool create = true;               // make the file when it is missing
  bool name_not_yet_synced = false;  // an earlier open made it and its name is not synced yet
};

// Appends `record` at the end the data file `path` has under the lock (a
// short last record filled out first).  The file is closed again before
// the call returns, which ends the lock; `closed_ok` says whether that
// close succeeded once the record was on disk.
struct AppendResult {
  EditResult edit;
  bool closed_ok = true;
};
[[nodiscard]] AppendResult append_new_record(Io& io, const std::string& path, const std::uint8_t* record,
                                             const AppendOptions& options, const LockWaiting& waiting);

// Removes the record at `offset` of the data file `path` when it still
// holds `seen`, the file replaced whole as duplicates --remove replaces it.
[[nodiscard]] EditResult delete_record(Io& io, const std::string& path, std::int64_t offset, const std::uint8_t* seen,
                                       const LockWaiting& waiting);

}  // namespace maillist
