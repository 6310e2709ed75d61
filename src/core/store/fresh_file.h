// A file of the program's own, made to take another file's place by a
// rename.  It is created where no file stood (O_EXCL), never through a
// symbolic link (O_NOFOLLOW), under a name no other file has, so that the
// program never writes into, or later deletes, a file it did not create.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

// Creates `stem` followed by a suffix unique to this process and moment
// ("MAILDAT.LST" gives "MAILDAT.LST.4711-1a2b3c"), opens it for writing in
// `out` and, when `exact_mode` is given, gives it exactly those permission
// bits (the umask left aside: it is to become the file it replaces).  The
// name made goes to `name`.  False, with nothing left behind and errno set,
// when no such file can be made.
[[nodiscard]] bool open_fresh_file(Io& io, const std::string& stem, std::optional<mode_t> exact_mode, OutStream& out,
                                   std::string& name);

// Creates exactly `name`, which must not exist (O_EXCL | O_NOFOLLOW), as
// open_fresh_file does.
[[nodiscard]] bool open_new_file(Io& io, const std::string& name, std::optional<mode_t> exact_mode, OutStream& out);

}  // namespace maillist
