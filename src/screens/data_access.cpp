// Opening and locking the data file for the screens.
#include "screens/data_access.h"

#include <cerrno>
#include <utility>

#include "console/ending.h"
#include "console/signals.h"
#include "core/record/record.h"
#include "core/store/signal_hold.h"
#include "screens/messages.h"
#include "screens/program.h"

namespace maillist {

OpenOutcome open_data_or_tell_why(Program& p) {
  OpenOutcome opened = open_data_for_reading(p.io, p.data_file);
  if (opened == OpenOutcome::opened) {
    // Taken only on success, so a failed open leaves the earlier data_stamp in place.
    p.data_stamp = p.data_file.stamp();
    return opened;
  }
  // errno is read before the message is shown, because the screen calls may overwrite it.
  const bool refused = opened == OpenOutcome::failed && (errno == EACCES || errno == EPERM);
  show_file_message(p, refused ? "Sorry, unable to read the data file..." : "Sorry, no data file exists...");
  return opened;
}

bool open_data_or_tell(Program& p) { return open_data_or_tell_why(p) == OpenOutcome::opened; }

ScreenLockWait::ScreenLockWait(Console& con) {
  // The callbacks capture `this` and the console by reference, so both must stay in place until
  // the wait is over. The saved screen includes the cursor, which writing the notice moves.
  waiting_.began = [this, &con] {
    before_ = con.screen();
    con.set_cursor(Screen::kRows, 1);
    con.write(kLockWaitingMessage);
    con.set_cursor(before_.row(), before_.col());
    con.present();
  };
  waiting_.ended = [this, &con] {
    con.screen() = before_;
    con.present();
  };
  // Only asks whether a signal is pending; acting on it is left to the caller, once the lock
  // attempt has returned.
  waiting_.give_up = [] { return pending_ending_signal() != 0; };
}

LockOutcome lock_data(Program& p, int flags) {
  ScreenLockWait wait(p.console);
  FileLock lock;
  LockOutcome got = lock_file(p.io, kDataFileName, flags, LockKind::exclusive, wait.waiting(), lock);
  if (got == LockOutcome::given_up) check_termination();
  // Ownership moves to data_file only here; on any other outcome data_file is left untouched.
  if (got == LockOutcome::locked) p.data_file.adopt(p.io, std::move(lock));
  return got;
}

void open_data_for_update_or_end(Program& p) {
  if (open_data_for_update(p.io, p.data_file) == OpenOutcome::opened) return;
  // No screen clearing first, so the text joins what is already displayed.
  p.console.write("fdopen failed");
  throw ProgramExit{1};
}

}  // namespace maillist
