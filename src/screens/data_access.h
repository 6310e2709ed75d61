// The screens' way to the data file: "MAILDAT" opened for an action with
// the missing-file screen or the fatal "fdopen failed", and its lock taken
// with the waiting notice on row 25.
#pragma once

#include "core/store/data_open.h"
#include "console/console.h"
#include "core/store/lock.h"

namespace maillist {

struct Program;

// Opens "MAILDAT" read-only into data_file and takes its stamp as the
// view's (data_stamp).  False when it cannot be opened: the missing-file
// screen, or for a file this user may not read "Sorry, unable to read the
// data file...", has then been shown and answered.
[[nodiscard]] bool open_data_or_tell(Program& p);
// The same, telling a missing file (`missing`) from one that is there but
// cannot be read (`failed`).
[[nodiscard]] OpenOutcome open_data_or_tell_why(Program& p);

// The wait for the data file's lock as the screens show it: while another
// instance holds it for more than a second, row 25 says so, and the row is
// put back when the wait ends.  A signal that ends the program abandons the
// wait (the caller then acts on it: check_termination).
class ScreenLockWait {
 public:
  explicit ScreenLockWait(Console& con);
  ScreenLockWait(const ScreenLockWait&) = delete;
  ScreenLockWait& operator=(const ScreenLockWait&) = delete;
  const LockWaiting& waiting() const { return waiting_; }

 private:
  Screen before_;
  LockWaiting waiting_;
};

// Takes the exclusive lock on "MAILDAT" into data_file, opened with
// `flags` (O_RDWR; with O_CREAT it is made when missing).  While another
// instance holds it for more than a second, row 25 says so; the row is put
// back when the wait ends.  A signal that ends the program, come during
// the wait, is acted on (throws Terminated).
[[nodiscard]] LockOutcome lock_data(Program& p, int flags);

// Opens "MAILDAT" for reading and writing, creating it empty when missing.
// When that is impossible, writes "fdopen failed" at the cursor and ends the
// program with status 1 (throws ProgramExit).
void open_data_for_update_or_end(Program& p);

}  // namespace maillist
