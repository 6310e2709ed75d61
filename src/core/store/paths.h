// Where a name leads: the file a chain of symbolic links ends at, and
// whether an output a command was told to write is the data file it reads
// (by another name, "./" in front, a hard link, or a symbolic link to it).
#pragma once

#include <optional>
#include <string>

#include "core/store/io.h"

namespace maillist {

// `path` with any "./" in front and any doubled slash taken out.
[[nodiscard]] std::string plain_path(const std::string& path);

// The name the chain of symbolic links that starts at `path` ends at (the
// path itself when it is no link, or names nothing); a relative link is
// taken from the folder of the link.  Nothing when a link cannot be read or
// the chain loops.
[[nodiscard]] std::optional<std::string> follow_links(Io& io, const std::string& path);

// Whether writing `output` would write the data file `data`: both there
// and one file (device and inode), or, where one is not there yet, both
// names leading to the same place.  True too when that cannot be told, so
// that a caller refuses the output.  Standard input or output ("-") is
// never the data file.
[[nodiscard]] bool is_the_data_file(Io& io, const std::string& output, const std::string& data);

}  // namespace maillist
