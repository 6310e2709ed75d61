// Replacing the data file by a new sequence of records without ever leaving
// the operator without one.  The records go, in the order given and byte
// for byte, into a new temporary file beside the data file, which is synced
// and closed and then renamed over "MAILDAT" in one step, and the directory
// is synced; until that rename the data file is only ever read, and on any
// failure before it the old file is untouched and the copy removed.  The
// sort writes its records in key order through it; any other whole rewrite
// (records added after the old ones, records left out) can use it too.
// Shows nothing: the caller tells the operator what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/sort/sort_keys.h"

namespace maillist {

enum class RewriteResult { done, cannot_create, cannot_write };

// Where the copy is built and what it replaces.  A "MAILDAT" that is a
// symbolic link keeps its link: the file it names is replaced, and the copy
// is built in that file's directory so that the rename stays on one file
// system.
struct RewritePlan {
  std::string target;     // the file replaced: "MAILDAT", or the file the link names
  std::string directory;  // the directory that holds it, synced after the rename
  std::string temp;       // the copy being built
  // `temp` is only the start of the copy's name: a unique ending is added
  // (a directory other than the current one).
  bool fresh_name = false;
};

// Follows "MAILDAT" through any symbolic links; nothing when a link cannot be read.
[[nodiscard]] std::optional<RewritePlan> plan_rewrite(Io& io);

// One replacement of the data file, step by step: begin, a write of each
// record, finish.  Destroyed unfinished, it removes the copy.
class DataFileRewrite {
 public:
  explicit DataFileRewrite(Io& io) : io_(io) {}
  ~DataFileRewrite();
  DataFileRewrite(const DataFileRewrite&) = delete;
  DataFileRewrite& operator=(const DataFileRewrite&) = delete;

  // Takes the permission bits of the data file open in `data` and creates
  // the copy with exactly those bits, where no file stood (a leftover
  // "temp" is removed first).  `data` stays open: a caller that holds the
  // data file's lock through it holds it until the rename is done.  False
  // (nothing left behind) when the copy cannot be made.
  [[nodiscard]] bool begin(DataFile& data);
  // Adds `count` 128-byte records to the copy; false once a write has failed.
  bool write(const std::uint8_t* records, std::size_t count = 1) { return out_.write(records, count * kRecordSize); }
  // Syncs and closes the copy and renames it over the data file; then
  // syncs the directory.  cannot_write when any step failed (before the
  // rename the copy is removed and the data file is as it was).
  [[nodiscard]] RewriteResult finish();
  // The errno of the first step that failed (a write, the sync, the rename ...), or 0.
  int error() const { return error_; }

 private:
  Io& io_;
  int error_ = 0;
  RewritePlan plan_;
  OutStream out_;
  bool pending_ = false;  // the copy exists and has not been renamed
};

// Replaces the data file (open in `data`, best under its exclusive lock:
// core/lock.h) by the records of `records` (128 bytes each, back to back)
// in the order `order` gives their indexes; a record may be left out, or
// given more than once.  An index past the records is refused
// (cannot_create) before anything is touched.  `data` is left open: the
// caller closes it, which ends its lock.
[[nodiscard]] RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records,
                                              std::span<const std::size_t> order);
// The same with every record of `records`, in the order they stand.
[[nodiscard]] RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records);

// The sort's rewrite: work's records in key order.
[[nodiscard]] RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work);

}  // namespace maillist
