// Opening the data file "MAILDAT" for an action, with the screens that go
// with it: the missing-file screen, the fatal "fdopen failed", and the
// message shown when a write to the data file fails.
#pragma once

namespace maillist {

struct Program;

// Opens "MAILDAT" read-only into data_stream.  When it cannot be opened, the
// missing-file screen is shown and answered, and no_data_file is set to 1
// (never to 0: the caller clears it before the call).
void open_data_for_reading(Program& p);

// Opens "MAILDAT" for reading and writing, creating it empty when missing.
// When that is impossible, writes "fdopen failed" at the cursor and ends the
// program with status 1 (throws ProgramExit).
void open_data_for_update(Program& p);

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

}  // namespace maillist
