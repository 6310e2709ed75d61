// Opening the data file: the menu's "MAILDAT" in the current directory, or
// the file a caller names.  Nothing is
// shown: the caller turns the outcome into its message.
#pragma once

#include "core/record/record.h"
#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

enum class OpenOutcome {
  opened,
  missing,  // there is no data file
  failed,   // it is there but cannot be opened (errno tells why)
};

// Opens the data file `path` read-only into `file` (closing what it held).
[[nodiscard]] OpenOutcome open_data_for_reading(Io& io, DataFile& file, const char* path = kDataFileName);

// Opens the data file `path` for reading and writing, creating it empty
// when missing; `missing` is never returned.
[[nodiscard]] OpenOutcome open_data_for_update(Io& io, DataFile& file, const char* path = kDataFileName);

}  // namespace maillist
