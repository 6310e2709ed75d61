// The sort's rewrite: the data file replaced by its records in key order,
// through the one replacement of the data file (core/store/data_replace.h),
// and the sort's steps from the locked file to the renamed copy.
#pragma once

#include <functional>
#include <string>

#include "core/record/record.h"
#include "core/sort/sort_keys.h"
#include "core/store/data_file.h"
#include "core/store/data_replace.h"
#include "core/store/io.h"
#include "core/store/lock.h"

namespace maillist {

// Replaces the data file `path`, open in `data` (best under its exclusive
// lock: core/store/lock.h), by work's records in key order, unless the file
// has changed since its stamp was taken (cannot_write; it stays as it is
// now).  `data` is left open: the caller closes it, which ends its lock.
// `name`: what the new file is built under (only the menu's sort claims "temp").
[[nodiscard]] RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work,
                                              const std::string& path = kDataFileName,
                                              NewFileName name = NewFileName::own);

// The whole sort of the data file `path`, open and locked in `data`: the
// keys built on `field`, `writing` called once they are (the copy of a
// large list takes a while), and the file replaced by its records in key
// order.  An empty list is left as it is: writing its empty copy would
// change nothing, but could, were another program copying a list over it
// at that moment without the lock, put an empty file in the copy's place.
// cannot_write when the records could not be read.  With `data` not open
// (its lock could not be taken) only `writing` is called, and the answer is
// cannot_create.  `data` is left open.
[[nodiscard]] RewriteResult sort_locked_file(Io& io, const std::string& path, DataFile& data, SortField field,
                                             const std::function<void()>& writing = {},
                                             NewFileName name = NewFileName::own);

struct SortResult {
  enum class Outcome { done, missing, busy, interrupted, cannot_open, cannot_create, cannot_write };
  Outcome outcome = Outcome::done;
  int error = 0;  // the system's reason, when it gave one
};

// The sort of the data file `path` on `field`, its lock taken as `waiting`
// says and held until the sorted copy has taken its place.
[[nodiscard]] SortResult sort_data_file(Io& io, const std::string& path, SortField field,
                                        const LockWaiting& waiting);

}  // namespace maillist
