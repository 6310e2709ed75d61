// One record changed under the lock.
#include "core/store/record_edit.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/store/data_replace.h"
#include "core/store/paths.h"
#include "core/store/record_writes.h"

namespace maillist {
namespace {

// Here `written` means only that the lock is held: callers go on with that one value and refuse on
// the others. A missing file counts as `changed`, since the record seen in it is gone too.
EditOutcome outcome_of_lock(LockOutcome got) {
  switch (got) {
    case LockOutcome::locked: return EditOutcome::written;
    case LockOutcome::missing: return EditOutcome::changed;
    case LockOutcome::timed_out: return EditOutcome::busy;
    case LockOutcome::given_up: return EditOutcome::given_up;
    case LockOutcome::cannot_open:
    case LockOutcome::error: break;
  }
  return EditOutcome::failed;
}

// errno is read before the close, which may set it anew. `failed` gets a nonzero error, EIO when
// errno holds 0; the other outcomes carry 0.
EditResult refused(DataFile& file, EditOutcome outcome, EditResult result) {
  result.outcome = outcome;
  result.error = outcome == EditOutcome::failed ? (errno ? errno : EIO) : 0;
  file.close();
  return result;
}

// Takes the lock into `file`; `written` when it is held.
EditOutcome take_lock(Io& io, const std::string& path, int flags, DataFile& file, const LockWaiting& waiting) {
  file.close();
  FileLock lock;
  LockOutcome got = lock_file(io, path.c_str(), flags, LockKind::exclusive, waiting, lock);
  if (got == LockOutcome::locked) file.adopt(io, std::move(lock));
  return outcome_of_lock(got);
}

// Whether record `index` holds `seen`.  The records were read with a short
// last record filled out with blanks, where the caller saw 0xFF past the end.
bool same_record(const RecordList& records, std::size_t index, const std::uint8_t* seen) {
  const std::uint8_t* now = records.record(index);
  // In a file of 300 bytes, record 2 has 44 bytes of its own; a blank filled in after them matches
  // 0xFF in `seen`. Any other record must match byte for byte.
  const bool short_last = records.misaligned && index + 1 == records.count();
  for (std::size_t i = 0; i < kRecordSize; ++i)
    if (now[i] != seen[i] && !(short_last && now[i] == ' ' && seen[i] == 0xFF)) return false;
  return true;
}

}  // namespace

EditResult update_record(Io& io, const std::string& path, DataFile& file, std::int64_t offset,
                         const std::uint8_t* seen, const RecordChange& change, const LockWaiting& waiting) {
  EditResult result;
  result.offset = offset;
  EditOutcome got = take_lock(io, path, O_RDWR, file, waiting);
  if (got != EditOutcome::written) return refused(file, got, result);
  result.length_before = file.length();
  // Compared under the lock and before any write, so no other process that takes the lock can
  // change the record between the check and the write.
  switch (check_view(file, offset, seen)) {
    case ViewCheck::current: break;
    case ViewCheck::changed: return refused(file, EditOutcome::changed, result);
    case ViewCheck::unreadable: return refused(file, EditOutcome::failed, result);
  }
  bool ok = false;
  if (change.field) {
    ok = write_field(file, offset, *change.field, change.bytes);
  } else if (change.fields == kAllFields) {
    ok = replace_record(file, offset, change.bytes);
  } else {
    // The fields kept are the record's as it stands, a short one filled
    // out with blanks; the whole record is then one write.
    std::uint8_t record[kRecordSize];
    // check_view has just found `seen` to be what the file holds, so it serves as the base without
    // another read.
    std::memcpy(record, seen, kRecordSize);
    // In a 300-byte file the record at 256 keeps 44 bytes and gets blanks from 44 to 127, in place
    // of the 0xFF in `seen`. For a whole record the loop does not run.
    for (std::int64_t at = std::max<std::int64_t>(file.length() - offset, 0); at < kRecordSize; ++at)
      record[at] = ' ';
    // A mask of 0x05 takes kFields[0] and kFields[2] from the change and leaves the rest of the
    // record alone.
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (change.fields & (1u << i))
        std::memcpy(record + kFields[i].offset, change.bytes + kFields[i].offset,
                    static_cast<std::size_t>(kFields[i].width));
    ok = replace_record(file, offset, record);
  }
  if (!ok) return refused(file, EditOutcome::failed, result);
  result.outcome = EditOutcome::written;
  return result;
}

AppendResult append_new_record(Io& io, const std::string& path, const std::uint8_t* record,
                               const AppendOptions& options, const LockWaiting& waiting) {
  AppendResult result;
  DataFile file;
  EditOutcome got = take_lock(io, path, options.create ? O_RDWR | O_CREAT : O_RDWR, file, waiting);
  if (got != EditOutcome::written) {
    result.edit = refused(file, got, result.edit);
    return result;
  }
  if (options.name_not_yet_synced) {
    // The folder that matters is the one at the end of the chain: for a link to "data/list.dat"
    // the new name stands in "data", not beside the link.
    const std::optional<std::string> made = creation_name(io, path);
    file.name_not_yet_synced(folder_of(made ? *made : path));
  }
  // Length and offset are both taken before the append moves the end: a length of 300 gives offset
  // 384, a length of 256 gives 256.
  result.edit.length_before = file.length();
  result.edit.offset = append_offset(file.length());
  if (!append_record(file, record)) {
    result.edit = refused(file, EditOutcome::failed, result.edit);
    return result;
  }
  result.edit.outcome = EditOutcome::written;
  // Written and synced: a close that fails now costs no byte, but is told.
  result.closed_ok = file.close();
  return result;
}

EditResult delete_record(Io& io, const std::string& path, std::int64_t offset, const std::uint8_t* seen,
                         const LockWaiting& waiting) {
  EditResult result;
  result.offset = offset;
  bool stale = false;
  DataChange change;
  change.prepare = [&](const RecordList& records) {
    const auto index = static_cast<std::size_t>(offset / kRecordSize);
    result.length_before = static_cast<std::int64_t>(records.bytes.size());
    // The count is checked first, as same_record would read past the records if the file has
    // become shorter since.
    stale = index >= records.count() || !same_record(records, index, seen);
    return !stale;
  };
  change.write = [&](const RecordList& records, const DataChange::Put& put) {
    const auto index = static_cast<std::size_t>(offset / kRecordSize);
    if (index > 0 && !put(records.record(0), index)) return true;
    // prepare has made sure that index is below the count, so this cannot wrap. Of five records
    // with index 2, records 0 and 1 go out, then 3 and 4; when the last one is removed, `after` is
    // 0 and nothing follows.
    const std::size_t after = records.count() - index - 1;
    if (after > 0) (void)put(records.record(index + 1), after);
    return true;
  };
  ReplaceResult r = replace_data(io, path, false, waiting, change);
  using Outcome = ReplaceResult::Outcome;
  switch (r.outcome) {
    case Outcome::done: result.outcome = EditOutcome::written; break;
    case Outcome::unchanged: result.outcome = EditOutcome::changed; break;
    case Outcome::busy: result.outcome = EditOutcome::busy; break;
    case Outcome::interrupted: result.outcome = EditOutcome::given_up; break;
    case Outcome::cannot_open:
      // The reason comes back as text, so a missing file is recognised by the message for ENOENT;
      // it counts as `changed`, as in outcome_of_lock.
      result.outcome = r.error == std::strerror(ENOENT) ? EditOutcome::changed : EditOutcome::failed;
      break;
    case Outcome::cannot_read:
    case Outcome::cannot_create:
    case Outcome::cannot_keep_group:
    case Outcome::cannot_write: result.outcome = EditOutcome::failed; break;
  }
  return result;
}

}  // namespace maillist
