// Where a name leads: the file a chain of symbolic links ends at, and
// whether an output a command was told to write is the data file it reads
// (by another name, "./" in front, a hard link, or a symbolic link to it).
#pragma once

#include <optional>
#include <string>

#include "core/store/io.h"

namespace maillist {

// The folder that holds `name` ("." for a bare name, "/" for one at the root).
[[nodiscard]] std::string folder_of(const std::string& name);

// `path` with any "./" in front and any doubled slash taken out.
[[nodiscard]] std::string plain_path(const std::string& path);

// The name the chain of symbolic links that starts at `path` ends at (the
// path itself when it is no link, or names nothing); a relative link is
// taken from the folder of the link.  Nothing when a link cannot be read or
// the chain loops.
[[nodiscard]] std::optional<std::string> follow_links(Io& io, const std::string& path);

// The name a file made at `path` is given: through a symbolic link that
// names nothing, the name its chain ends at, so that the file is made
// there and the link stays a link, as the shell's `>>` makes it; else
// `path` itself.  Nothing (errno set) when the chain loops.
[[nodiscard]] std::optional<std::string> creation_name(Io& io, const std::string& path);
// How often an open that makes a missing file tries again when another
// process made it, or took it away, between its two opens.
inline constexpr int kCreateTries = 100;

// What a name leads to, for a message that says why it is no data file.
enum class FileKind { plain, unknown, directory, fifo, device, other };  // unknown: not there, or not to be asked
[[nodiscard]] FileKind kind_of(Io& io, const std::string& path);
// "is a FIFO", "is a directory", "is a device", "is no plain file"; empty
// for a plain file and one not told.
[[nodiscard]] std::string kind_words(FileKind kind);

// Whether writing `output` would write the data file `data`: both there
// and one file (device and inode), or, where one is not there yet, both
// names leading to the same place.  True too when that cannot be told, so
// that a caller refuses the output.  Standard input or output ("-") is
// never the data file.
[[nodiscard]] bool is_the_data_file(Io& io, const std::string& output, const std::string& data);

}  // namespace maillist
