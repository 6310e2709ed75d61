// A vdir: a folder of vCards, one a file, named after the card's UID, as
// khard reads them and vdirsyncer syncs them with a CardDAV collection.
//
// The export keeps such a folder in step with the list: each record is the
// card `export --format vcard` writes for it, in UUID.vcf, written whole (a
// new file, then a rename; the folder synced once at the end) and only
// when its bytes would change.  The hidden file `.maillist-vdir` lists the
// files this program wrote there with a hash of the bytes it wrote: a
// listed file whose record is gone is removed, a listed file whose bytes
// changed elsewhere is left alone and named, and no other file of the
// folder is ever changed or removed.  A record that the folder already
// holds as another card (importing that card alone gives the record's very
// bytes) is not written again.
//
// The import reads every *.vcf file of the folder in the byte order of the
// names, as one vCard input; hidden files and other names are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/interchange/column_mapping.h"
#include "core/interchange/import_batch.h"
#include "core/interchange/import_rows.h"
#include "core/store/io.h"

namespace maillist {

inline constexpr const char* kVdirListName = ".maillist-vdir";

// Whether `path` is a folder (through links).
bool is_folder(Io& io, const std::string& path);

struct [[nodiscard]] VdirExport {
  enum class Outcome { done, failed, interrupted };
  Outcome outcome = Outcome::done;
  std::string message;         // what failed, naming the file
  std::size_t written = 0;     // files written afresh
  std::size_t unchanged = 0;   // files left as they were
  std::size_t removed = 0;     // files of records that are gone
  std::size_t held = 0;        // records the folder holds as another program's card
  std::size_t blank = 0;       // blank records: no card
  std::size_t unparsed = 0;    // City-State-Zip lines that went whole into LABEL
  std::vector<std::string> edited;  // files changed elsewhere, left alone
};

// Keeps the folder `dir`, which must exist, in step with the `count`
// records at `records`.  `home` is what a card of the folder is imported
// with to tell whether it holds a record; its countries are also the
// export's.  An ending signal pending stops the run between files: what
// was written by then is listed, and the outcome is `interrupted`.
VdirExport export_vdir(Io& io, const std::string& dir, const std::uint8_t* records, std::size_t count,
                       const HomeCountry& home);

// Reads every *.vcf file of `dir` into the batch, in the byte order of
// their names.  A file that is not a vCard, or a card of one that is
// broken, is a rejected row that names the file (RejectedRow::file).  An
// error only when the folder cannot be read.
[[nodiscard]] InputError import_vdir(Io& io, const std::string& dir, InputEncoding encoding, ImportBatch& batch,
                                     bool without_phone, const HomeCountry& home);

}  // namespace maillist
