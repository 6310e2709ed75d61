// GNU gettext's compiled catalogues (.mo files), read as the iso-codes
// package ships them: the pairs of an English text and its translation.
// The bytes are outside input: every offset and length is checked against
// the file, and a file that is not a catalogue is refused, never read past.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace maillist {

// One message and its translation, viewing the catalogue's bytes.
struct CatalogEntry {
  std::string_view original;
  std::string_view translation;
};

// The entries of a catalogue in either byte order (magic 0x950412de), each
// cut at its first NUL (a plural's first form); nothing when the bytes are
// no catalogue or an entry runs past them.
std::optional<std::vector<CatalogEntry>> read_message_catalog(std::string_view bytes);

}  // namespace maillist
