// An output file written whole or not at all (export -o, labels -o).  The
// bytes go to a new file that takes the place of the one named once it is
// complete and synced (see replace_file.h); until then the old file is
// untouched, and after a failure or an ending signal only the new file is
// removed.  A name that is no plain file (a device, a FIFO, or a symbolic
// link to one of those) is written in place and never removed.  A link to
// a plain file, or to nothing, is replaced, not followed.  While a fresh
// file is being written the ending signals are held (SignalHold): the
// caller asks interrupted() between steps, abandons the output and takes
// the signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/replace_file.h"
#include "core/store/signal_hold.h"

namespace maillist {

class WholeOutput {
 public:
  explicit WholeOutput(Io& io) : io_(io), file_(io) {}
  // An output neither committed nor abandoned is abandoned.
  ~WholeOutput();
  WholeOutput(const WholeOutput&) = delete;
  WholeOutput& operator=(const WholeOutput&) = delete;

  // Opens `target` for writing; false, with errno set and nothing left
  // behind, when it cannot be.  A plain file replaced keeps its permission
  // bits, owner and group: one whose group cannot be kept is not replaced
  // (unkept_group() then says which).
  [[nodiscard]] bool open(const std::string& target);
  [[nodiscard]] std::optional<gid_t> unkept_group() const { return file_.unkept_group(); }
  // Buffers the bytes; false, errno set, once a write has failed.
  [[nodiscard]] bool write(const void* bytes, std::size_t n);
  // Writes what is held, syncs the fresh file and renames it over the
  // target.  False, errno set, when any step failed: then the fresh file
  // is gone and the target as it was.
  [[nodiscard]] bool commit();
  // Closes without making the target; removes the fresh file.
  void abandon();

  [[nodiscard]] bool is_open() const { return in_place_ ? out_.is_open() : file_.is_open(); }
  // Whether the target is written in place (no new file).
  [[nodiscard]] bool in_place() const { return in_place_; }
  // An ending signal that came while the fresh file was written, or 0; it stays pending.
  [[nodiscard]] int interrupted() const { return hold_ ? hold_->pending() : 0; }

 private:
  // Opens a device or a FIFO to be written as it is.
  bool open_in_place(const std::string& target);
  bool failed(int error);

  Io& io_;
  bool in_place_ = false;
  OutStream out_;     // the target itself, written in place
  ReplaceFile file_;  // else the new file
  int error_ = 0;  // the errno of the first failure
  std::optional<SignalHold> hold_;
};

}  // namespace maillist
