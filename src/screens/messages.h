// The data-file messages: the message shown when a write to the data file
// fails or the list changed meanwhile, the shared message-and-wait, and
// the case of a letter answer.
#pragma once

namespace maillist {

struct Program;

// "Sorry, the list was changed meanwhile.  Press Return for menu " at row
// 20, column 4, and its answer: a change was not written because another
// program changed the list since this view read it.
void report_changed_meanwhile(Program& p);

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
