// The sort's rewrite: the data file replaced by its records in key order,
// through the one replacement of the data file (core/store/data_replace.h).
#pragma once

#include "core/sort/sort_keys.h"
#include "core/store/data_file.h"
#include "core/store/data_replace.h"
#include "core/store/io.h"

namespace maillist {

// Replaces the menu's data file, open in `data` (best under its exclusive
// lock: core/store/lock.h), by work's records in key order, unless the file
// has changed since its stamp was taken (cannot_write; it stays as it is
// now).  `data` is left open: the caller closes it, which ends its lock.
[[nodiscard]] RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work);

}  // namespace maillist
