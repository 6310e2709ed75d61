// The sorted copy of the data file.
#include "core/sort/sorted_rewrite.h"

#include "core/record/bytes.h"
#include "core/record/record.h"

namespace maillist {

RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data, kDataFileName, NewFileName::sort_temp)) return RewriteResult::cannot_create;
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

}  // namespace maillist
