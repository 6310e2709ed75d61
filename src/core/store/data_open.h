// Opening the data file "MAILDAT" in the current directory.  Nothing is
// shown: the caller turns the outcome into its message.
#pragma once

#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

enum class OpenOutcome {
  opened,
  missing,  // there is no data file
  failed,   // it is there but cannot be opened (errno tells why)
};

// Opens "MAILDAT" read-only into `file` (closing what it held).
[[nodiscard]] OpenOutcome open_data_for_reading(Io& io, DataFile& file);

// Opens "MAILDAT" for reading and writing, creating it empty when missing;
// `missing` is never returned.
[[nodiscard]] OpenOutcome open_data_for_update(Io& io, DataFile& file);

}  // namespace maillist
