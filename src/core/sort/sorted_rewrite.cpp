// The sorted copy of the data file.
#include "core/sort/sorted_rewrite.h"

#include <cerrno>

#include "core/record/bytes.h"

namespace maillist {

RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work, const std::string& path,
                                NewFileName name) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data, path, name)) return RewriteResult::cannot_create;
  // The records are gathered in key order from all over a large table:
  // asking for each one some keys ahead hides most of the wait for memory.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = work.keys.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) prefetch_record(work.records() + sort_key_index(work.keys[k + kAhead]) * kRecordSize);
    if (!rewrite.write(work.records() + sort_key_index(work.keys[k]) * kRecordSize)) break;
  }
  // The records are the file's as it stood when it was locked.  Should
  // another program have written it since, heedless of the lock (a backup
  // copied over it), what it wrote stays, and the sorted copy is given up.
  return rewrite.finish([&] { return data.unchanged(); });
}

RewriteResult sort_locked_file(Io& io, const std::string& path, DataFile& data, SortField field,
                               const std::function<void()>& writing, NewFileName name) {
  SortWork work;
  const bool locked = data.is_open();
  const BuildResult built = locked ? build_sort_keys(data, field, work) : BuildResult::unreadable;
  if (writing) writing();
  if (!locked) return RewriteResult::cannot_create;
  if (built != BuildResult::built) return RewriteResult::cannot_write;
  if (work.count == 0 && data.length() == 0) return RewriteResult::done;
  return write_sorted_file(io, data, work, path, name);
}

SortResult sort_data_file(Io& io, const std::string& path, SortField field, const LockWaiting& waiting) {
  using Outcome = SortResult::Outcome;
  FileLock lock;
  switch (lock_file(io, path.c_str(), O_RDWR, LockKind::exclusive, waiting, lock)) {
    case LockOutcome::locked: break;
    case LockOutcome::missing: return {Outcome::missing, ENOENT};
    case LockOutcome::timed_out: return {Outcome::busy, 0};
    case LockOutcome::given_up: return {Outcome::interrupted, 0};
    case LockOutcome::cannot_open:
    case LockOutcome::error: return {Outcome::cannot_open, errno};
  }
  DataFile data;
  data.adopt(io, std::move(lock));
  const RewriteResult written = sort_locked_file(io, path, data, field);
  const int error = errno;
  // The rename is done or the copy removed: the lock ends with the close.
  data.close();
  if (written == RewriteResult::cannot_create) return {Outcome::cannot_create, error};
  if (written == RewriteResult::cannot_write) return {Outcome::cannot_write, error};
  return {Outcome::done, 0};
}

}  // namespace maillist
