// The data-file screens: opening "MAILDAT" for an action with the
// missing-file screen or the fatal "fdopen failed", the message shown when
// a write to the data file fails, the shared message-and-wait, and the
// case of a letter answer.
#pragma once

#include "core/store/data_open.h"
#include "core/store/lock.h"

namespace maillist {

struct Program;

// Opens "MAILDAT" read-only into data_stream and takes its stamp as the
// view's (data_stamp).  False when it cannot be opened: the missing-file
// screen, or for a file this user may not read "Sorry, unable to read the
// data file...", has then been shown and answered.
[[nodiscard]] bool open_data_or_tell(Program& p);
// The same, telling a missing file (`missing`) from one that is there but
// cannot be read (`failed`).
[[nodiscard]] OpenOutcome open_data_or_tell_why(Program& p);

// Takes the exclusive lock on "MAILDAT" into data_stream, opened with
// `flags` (O_RDWR; with O_CREAT it is made when missing).  While another
// instance holds it for more than a second, row 25 says so; the row is put
// back when the wait ends.  A signal that ends the program, come during
// the wait, is acted on (throws Terminated).
[[nodiscard]] LockOutcome lock_data(Program& p, int flags);

// "Sorry, the list was changed meanwhile.  Press Return for menu " at row
// 20, column 4, and its answer: a change was not written because another
// program changed the list since this view read it.
void report_changed_meanwhile(Program& p);

// Opens "MAILDAT" for reading and writing, creating it empty when missing.
// When that is impossible, writes "fdopen failed" at the cursor and ends the
// program with status 1 (throws ProgramExit).
void open_data_for_update_or_end(Program& p);

// The data file could not be written: the screen is cleared, the message
// shown and Return awaited (into reply, limit 2).
void report_write_failure(Program& p);

// The shared shape of the data-file messages: the screen cleared, `message`
// at row 12, column 12, "Press Return to continue " at row 14, column 12,
// and the answer read into reply with a limit of 2.
void show_file_message(Program& p, const char* message);

// The message and the wait alone, on a screen the caller has prepared:
// `message` at (row, col), "Press Return to continue " two rows below it,
// the answer read into reply with a limit of 2.
void show_message_and_wait(Program& p, const char* message, int row, int col);

// A letter answer in upper case (a to z only), so that "y" counts as "Y".
constexpr char upper_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace maillist
