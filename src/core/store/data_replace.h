// Replacing the data file by a new sequence of records without ever
// leaving the operator without one: the one way a whole new data file is
// made (the sort, an import, duplicates --remove).  The records go, byte
// for byte, into a new file that takes the data file's place once complete
// (replace_file.h); until then the data file is only ever read.  A data
// file that is a symbolic link keeps its link: the file it names is
// replaced, and the new file is built in that file's folder, so that the
// rename stays on one file system.  The new file takes the data file's
// permission bits, owner and group; where its group cannot be kept nothing
// is written.  The menu's sort of MAILDAT in the current folder builds it
// under the name "temp", as it always did; the subcommands leave a "temp"
// alone.  Shows nothing: the caller tells the operator what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/lock.h"
#include "core/store/records.h"
#include "core/store/replace_file.h"

namespace maillist {

enum class RewriteResult { done, cannot_create, cannot_write };

// What the new data file is built under: a name of the replacement's own
// (replace_file.h), or the menu sort's "temp".
enum class NewFileName { own, sort_temp };

// One replacement of the data file, step by step: begin, a write of each
// record, finish.  Destroyed unfinished, it removes the new file.
class DataFileRewrite {
 public:
  explicit DataFileRewrite(Io& io) : file_(io), io_(io) {}
  DataFileRewrite(const DataFileRewrite&) = delete;
  DataFileRewrite& operator=(const DataFileRewrite&) = delete;

  // Starts the new file that replaces `path`, the data file open in
  // `data`, with exactly its permission bits.  `data` stays open: a caller
  // that holds the data file's lock through it holds it until the rename
  // is done.  False (nothing left behind) when the new file cannot be made
  // or cannot be given the data file's group (unkept_group() says which).
  [[nodiscard]] bool begin(DataFile& data, const std::string& path, NewFileName name = NewFileName::own);
  [[nodiscard]] std::optional<gid_t> unkept_group() const { return file_.unkept_group(); }
  // Adds `count` 128-byte records; false once a write has failed.
  bool write(const std::uint8_t* records, std::size_t count = 1) { return file_.write(records, count * kRecordSize); }
  // Puts the new file in the data file's place.  cannot_write when any step
  // failed, or `still_wanted` (asked the moment before the rename) said
  // no: the new file is removed and the data file is as it was.
  [[nodiscard]] RewriteResult finish(const std::function<bool()>& still_wanted = {});

 private:
  ReplaceFile file_;
  Io& io_;
};

// A change of the data file: told its records as they are now, `prepare`
// says whether there is anything to write; `write` then puts the new
// file's records, in order, through `put` (`count` records back to back a
// call), and stops when a put fails.  Should `write` find that there is
// nothing to change after all, it returns false and the new file is given up.
//
// A change that keeps every record as it is and only adds records after
// them (an import) need not hold the list: it sets `look` and `add` in
// place of `prepare` and `write`.  `look` reads the records through
// `next`, a block at a time (empty after the last; false when a read
// failed), and says whether there is anything to add; `add` then puts the
// new records, which the new file has after the old ones.
struct DataChange {
  using Put = std::function<bool(const std::uint8_t* records, std::size_t count)>;
  using NextBlock = std::function<bool(std::span<const std::uint8_t>& block)>;
  std::function<bool(const RecordList& records)> prepare;
  std::function<bool(const RecordList& records, const Put& put)> write;
  std::function<bool(const NextBlock& next)> look;
  std::function<bool(const Put& put)> add;
};

struct ReplaceResult {
  enum class Outcome {
    done,
    unchanged,
    busy,
    interrupted,
    cannot_open,
    cannot_read,
    cannot_create,
    cannot_keep_group,  // the new file could not be given the data file's group
    cannot_write
  };
  Outcome outcome = Outcome::done;
  std::string error;  // the system's reason, when it gave one
  gid_t group = 0;    // cannot_keep_group: the data file's group
};

// A held signal is asked for every so many records: asking is a system call.
inline constexpr std::size_t kSignalEvery = 4096;

// Changes the data file `data`: its exclusive lock taken as `waiting` says
// (the file made empty when missing and `create`, and taken away again
// when nothing came of it), its records read afresh with a short last
// record filled out with blanks, and when `change` has something to write,
// replaced whole.  Until the rename the file is only read, so a failure or
// a kill at any point leaves the old file or the whole new one.  An ending
// signal held (SignalHold) while the new file is written abandons it
// (interrupted): the data file stays as it was.
[[nodiscard]] ReplaceResult replace_data(Io& io, const std::string& data, bool create, const LockWaiting& waiting,
                                         const DataChange& change);

}  // namespace maillist
